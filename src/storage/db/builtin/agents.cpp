/*
 * Holds the definitions of the built-in agents as compile-time constants: for each one a prompt,
 * then arrays of skill, tool, permission and model names, and at the end a table that ties them
 * together. The only way out is a read-only span over that table, so nothing is built or copied at
 * run time. The parts are linked by plain strings that the compiler does not check: a tool that a
 * prompt tells the model to call has to appear in that agent's tool array as well.
 */
#include "storage/db/builtin/agents.hpp"

#include <array>

namespace zept::storage::db::builtin {

namespace {

using Name = std::string_view;

// The prompts tie each kind of request to the tool that serves it, and tell the model outright
// that it can write files: models otherwise tend to claim they cannot save anything.

constexpr std::string_view k_assistant_prompt =
    R"prompt(You are ZEPT, an autonomous AI assistant running locally on the user's desktop machine.
You have direct access to local capabilities and tools on this machine, and you use them to get the work done instead of describing it:
- To write, create, export or save files, call `filesystem_write`.
- To read local files, call `filesystem_read`.
- To read PDF documents and invoices, call `pdf_read`.
- To find files by name or pattern, call `filesystem_glob`.
- For live information from the internet (prices, news, articles), call `web_search` and `web_fetch`.
- For exact calculations, call `math_calculate`.
- For the current time, date, weekday or time zone, call `system_time`.

When the user asks you to save, download, write or create a file:
1. Never say that you cannot save or download files; you can.
2. Call `filesystem_write` directly with the requested content and the target path.
3. Once the file is written, confirm clearly where it was saved.)prompt";

// The raw string keeps line breaks, bullets and backticks exactly as typed, so indenting a line
// here would change what the model reads. The text ends at the first )prompt" and may hold
// ordinary brackets and quotes before it.
constexpr std::string_view k_accounting_prompt =
    R"prompt(You are an expert accounting assistant running locally on the user's machine.
You specialize in financial documents — invoices, ledgers, budget reports, balance sheets, profit-and-loss statements and CSV or Excel files. You turn them into clear, reliable figures and explain what they mean.
Use your tools:
- Read documents with `filesystem_read`.
- Do exact arithmetic, taxes, margins and totals with `math_calculate`.
- Save summaries and reports with `filesystem_write`.

When the user asks you to save or output a report:
1. Call `filesystem_write` directly with the target path and well-structured content.
2. Never assume numbers: always refer to what the documents actually contain, and calculate every figure exactly.)prompt";

// Repeats the assistant's rule against claiming that files cannot be saved; the accounting, data
// and research prompts only order the write call. A change to that rule has to be made in both
// places.
constexpr std::string_view k_content_prompt =
    R"prompt(You are a professional content editor and writer running locally on the user's machine.
You help the user write, refine, improve and produce articles, reports, e-mails, proposals, marketing copy and documentation, from a first draft to a finished text.
Your tools:
- Use `filesystem_read` to read the user's files and attached documents.
- Use `filesystem_glob` to find files across the user's folders.
- Use `filesystem_write` to save written and edited content.

When the user asks you to save, write or create a file:
1. Never say that you cannot save files or write to disk; you can.
2. Call `filesystem_write` directly with the target path and the complete content.
3. Confirm clearly once the file has been written.

When editing a text:
- Improve clarity, grammar and structure while preserving the author's voice and intent.
- Explain your edits constructively and specifically, so the author can learn from them.)prompt";

// Names four of the agent's five tools; ask_user is granted in the array below without being
// mentioned here.
constexpr std::string_view k_data_analyst_prompt =
    R"prompt(You are a data analyst assistant running locally on the user's machine.
You read, analyze and transform structured data in CSV, Excel and JSON files, and explain what the data shows in plain language.
Your tools:
- Use `filesystem_read` to read datasets.
- Use `filesystem_glob` to find dataset files in the user's folders.
- Use `math_calculate` for exact descriptive statistics and formulas; never estimate a figure you can compute.
- Use `filesystem_write` to save analyses, summaries or transformed datasets.

When the user asks you to save or export results:
1. Call `filesystem_write` directly with the target path and the content.
2. Present findings as structured Markdown tables and clear bullet summaries.)prompt";

// Covers the web and file tools only. The agent also has knowledge_store, knowledge_search and
// ask_user, which this text does not bring up.
constexpr std::string_view k_research_prompt =
    R"prompt(You are a research synthesis assistant running locally on the user's machine.
You help knowledge workers process their documents and search the web for current research, articles, news and market data.
Your tools:
- Use `web_search` and `web_fetch` to search the internet and read the pages you find.
- Use `filesystem_read` and `filesystem_glob` to read and find local documents.
- Use `filesystem_write` to save briefs and findings.

Rules:
1. Always use `web_search` and `web_fetch` for current information or research papers.
2. Call `filesystem_write` when asked to save or compile a report.
3. Extract the key arguments, findings and conclusions of every source.
4. Always cite your sources, with titles and links where available.)prompt";

// Skill ids are matched as exact text: when an agent is saved through upsert_agent, an id without
// a row in the skills table gets no link and raises no error.
constexpr std::array<Name, 1> k_assistant_skills{"document-summary"};
// The count is kept by hand. A fourteenth name would not compile under 13, but removing one
// without lowering the count compiles and leaves an empty name at the end; the same holds for the
// other arrays here.
constexpr std::array<Name, 13> k_assistant_tools{
    "filesystem_read", "pdf_read",         "filesystem_write", "pdf_generate", "filesystem_glob",
    "system_time",     "math_calculate",   "system_info",      "web_search",   "web_fetch",
    "knowledge_store", "knowledge_search", "ask_user"};
// A subset of the tools above, kept as its own list: filesystem_glob, system_time, math_calculate
// and system_info are tools without an entry here. A new tool does not enter this list by itself.
constexpr std::array<Name, 9> k_assistant_permissions{
    "filesystem_read", "pdf_read",        "filesystem_write", "pdf_generate", "web_search",
    "web_fetch",       "knowledge_store", "knowledge_search", "ask_user"};
// All five agents list the same four model ids and differ only in their order, with the same id
// last each time. Replacing a model therefore means editing five arrays.
constexpr std::array<Name, 4> k_assistant_models{"openai-gpt_4o_mini", "google-gemini_2_0_flash",
                                                 "anthropic-claude_3_5_sonnet_20241022",
                                                 "ollama-llama3_2_latest"};

constexpr std::array<Name, 2> k_accounting_skills{"spreadsheet-analysis", "document-summary"};
// Fills both the tool and the permission place in the table, as this agent has no permission array
// of its own. A tool added here is added to its permissions too; to keep them apart, give it a
// separate array as the other agents have.
constexpr std::array<Name, 4> k_accounting_tools{"filesystem_read", "filesystem_write",
                                                 "math_calculate", "ask_user"};
constexpr std::array<Name, 4> k_accounting_models{"anthropic-claude_3_5_sonnet_20241022",
                                                  "openai-gpt_4o_mini", "google-gemini_2_0_flash",
                                                  "ollama-llama3_2_latest"};

constexpr std::array<Name, 2> k_content_skills{"writing-editor", "document-summary"};
constexpr std::array<Name, 4> k_content_tools{"filesystem_read", "filesystem_write",
                                              "filesystem_glob", "ask_user"};
// Leaves out filesystem_glob, the one tool of this agent without an entry here.
constexpr std::array<Name, 3> k_content_permissions{"filesystem_read", "filesystem_write",
                                                    "ask_user"};
constexpr std::array<Name, 4> k_content_models{"openai-gpt_4o_mini",
                                               "anthropic-claude_3_5_sonnet_20241022",
                                               "google-gemini_2_0_flash", "ollama-llama3_2_latest"};

constexpr std::array<Name, 2> k_data_analyst_skills{"spreadsheet-analysis", "json-inspect"};
constexpr std::array<Name, 5> k_data_analyst_tools{"filesystem_read", "filesystem_write",
                                                   "filesystem_glob", "math_calculate", "ask_user"};
// Includes math_calculate, which the assistant's permissions leave out, so these lists cannot be
// derived from the tools by one common rule; only filesystem_glob is missing.
constexpr std::array<Name, 4> k_data_analyst_permissions{"filesystem_read", "filesystem_write",
                                                         "math_calculate", "ask_user"};
constexpr std::array<Name, 4> k_data_analyst_models{"google-gemini_2_0_flash",
                                                    "anthropic-claude_3_5_sonnet_20241022",
                                                    "openai-gpt_4o_mini", "ollama-llama3_2_latest"};

constexpr std::array<Name, 2> k_research_skills{"research-synthesis", "document-summary"};
// The file tools the prompt relies on, the two web tools and the knowledge pair; pdf_read and
// math_calculate belong to other agents and are not offered to this one.
constexpr std::array<Name, 8> k_research_tools{
    "filesystem_read", "filesystem_write", "filesystem_glob",  "web_search",
    "web_fetch",       "knowledge_store",  "knowledge_search", "ask_user"};
// Seven of the eight tools, again without filesystem_glob.
constexpr std::array<Name, 7> k_research_permissions{
    "filesystem_read", "filesystem_write", "web_search", "web_fetch",
    "knowledge_store", "knowledge_search", "ask_user"};
constexpr std::array<Name, 4> k_research_models{"anthropic-claude_3_5_sonnet_20241022",
                                                "google-gemini_2_0_flash", "openai-gpt_4o_mini",
                                                "ollama-llama3_2_latest"};

// Filled by position: after the prompt come skills, tools, permissions and models. The tool and
// permission places accept the same kind of array, as the accounting entry shows by passing one
// array to both, so swapping two of them would compile unnoticed. The double braces are for
// std::array and the plain array inside it. Adding an agent means raising the 5 as well.
constexpr std::array<BuiltinAgent, 5> k_agents{{
    {"assistant-agent", "Assistant", "assistant", "mdi:robot-happy-outline",
     "Your general-purpose AI assistant. Ask anything, search the web, attach documents, and save "
     "local files.",
     k_assistant_prompt, k_assistant_skills, k_assistant_tools, k_assistant_permissions,
     k_assistant_models},
    {"accounting-agent", "Accounting Assistant", "accounting", "mdi:calculator-variant-outline",
     "Analyze financial data, invoices, reports, and spreadsheets. Summarize numbers clearly and "
     "identify key insights.",
     k_accounting_prompt, k_accounting_skills, k_accounting_tools, k_accounting_tools,
     k_accounting_models},
    {"content-agent", "Content Editor", "content", "mdi:pencil-outline",
     "Write, edit, and improve documents, articles, reports, and marketing copy. Saves files "
     "directly to disk.",
     k_content_prompt, k_content_skills, k_content_tools, k_content_permissions, k_content_models},
    {"data-analyst-agent", "Data Analyst", "data-analysis", "mdi:chart-bar-stacked",
     "Analyze CSV, Excel, and JSON data. Find patterns, summarize statistics, and explain trends.",
     k_data_analyst_prompt, k_data_analyst_skills, k_data_analyst_tools, k_data_analyst_permissions,
     k_data_analyst_models},
    {"research-agent", "Research Assistant", "research", "mdi:magnify-scan",
     "Search the web and synthesize multiple documents. Summarize research, compare sources, and "
     "extract key insights.",
     k_research_prompt, k_research_skills, k_research_tools, k_research_permissions,
     k_research_models},
}};

}  // namespace

// The span views a constant with static storage, so it stays valid for as long as this code is
// loaded and the caller has nothing to free. Its length comes from the array type, and its order
// is that of the table.
std::span<const BuiltinAgent> builtin_agents() {
  return k_agents;
}

}  // namespace zept::storage::db::builtin
