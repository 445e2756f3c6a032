// The names the built-in agents come with, as the back end stores them. The page draws such a
// name in its own language while the user has not renamed the agent, so it must know them
// whichever language table it has loaded.
export const builtinAgentNames: Record<string, string> = {
  agent_assistant_agent_name: "Assistant",
  agent_accounting_agent_name: "Accounting Assistant",
  agent_content_agent_name: "Content Editor",
  agent_data_analyst_agent_name: "Data Analyst",
  agent_research_agent_name: "Research Assistant",
}
