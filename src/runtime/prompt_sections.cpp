/*
 * Turns an agent, a mode, a project or a template id into the text sections of a run's system
 * prompt. load_agent_skills fetches the records that build_skills_prompt then places between the
 * agent's instructions and the planning block. The mode and template functions only select fixed
 * texts, while the directives format new strings. No state is kept between calls, and only the
 * skill loading touches the database.
 */
#include "runtime/prompt_sections.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "storage/db/agents.hpp"

namespace zept::runtime {

std::string_view mode_block(std::optional<models::AgentMode> mode) {
  switch (mode.value_or(models::AgentMode::Ask)) {
    case models::AgentMode::Study:
      return k_mode_study;
    case models::AgentMode::Plan:
      return k_mode_plan;
    case models::AgentMode::Exec:
      return k_mode_exec;
    // Ask leaves the switch instead of returning, so the final return also serves a value that
    // matches no case.
    case models::AgentMode::Ask:
      break;
  }
  return k_mode_ask;
}

Result<std::vector<models::SkillRecord>> load_agent_skills(storage::db::Database& database,
                                                           const models::AgentRecord& agent) {
  std::vector<models::SkillRecord> skills;
  for (const auto& id : agent.skills) {
    // An id listed twice is loaded twice and gets two sections in the prompt.
    auto skill = ZEPT_TRY(storage::db::agents::get_skill(database, id));
    if (skill)
      skills.push_back(std::move(*skill));
  }
  return skills;
}

std::string build_skills_prompt(const models::AgentRecord& agent,
                                const std::vector<models::SkillRecord>& skills) {
  std::string out = agent.system_instructions;
  for (const auto& skill : skills) {
    // This feed ends the previous text and the piece's own leading feed makes the blank line
    // before the heading.
    out += "\n";
    out += fmt::format("\n## Skill: {}\n{}", skill.name, skill.instructions);
  }
  out += "\n";
  out += k_planning_block;
  return out;
}

std::string project_context_directive(std::string_view prompt, std::string_view context) {
  return fmt::format("{}\n\n## Project Context Directive\n{}", prompt, context);
}

// The flags only choose the wording here; this function blocks nothing itself.
std::string sandbox_directive(const models::ProjectRecord& project) {
  return fmt::format(
      "\n\n## Project Harness Security Sandbox Directive\n"
      "- Active Project Root: {}\n"
      "- Allowed workspace zones: `input/` (source files), `workings/` (working papers & "
      "drafts), `output/` (deliverables).\n"
      "- Internet access: {}\n"
      "- MCP external tool access: {}\n"
      "- OS Filesystem outside project: {}\n"
      "- Strict directive: Base all calculations, analysis, and answers SOLELY on project files "
      "and user input. Do NOT search web, invent, or fetch external resources unless explicitly "
      "instructed and enabled.",
      project.directory_path,
      project.allow_internet ? "ENABLED"
                             : "DISABLED (Forbidden from searching or fetching the web)",
      project.allow_mcp ? "ENABLED" : "DISABLED",
      project.allow_os_filesystem ? "ENABLED" : "RESTRICTED (Scoped to project root only)");
}

std::optional<std::string_view> template_prompt(std::string_view template_id) {
  // The size must equal the number of rows: a spare slot would hold an empty id and a null
  // pointer, which an empty template_id would match and dereference.
  const std::array<std::pair<std::string_view, const std::string_view*>, 12> table{{
      {"payroll", &k_template_payroll},
      {"payroll-audit", &k_template_payroll},
      {"template_payroll_audit", &k_template_payroll},
      {"pnl-analysis", &k_template_pnl},
      {"financial-report", &k_template_pnl},
      {"template_pnl_analysis", &k_template_pnl},
      {"invoice-reconciliation", &k_template_reconciliation},
      {"template_invoice_reconciliation", &k_template_reconciliation},
      {"media-planning-pitch", &k_template_media},
      {"template_media_planning_pitch", &k_template_media},
      {"executive-command-center", &k_template_executive},
      {"template_executive_command_center", &k_template_executive},
  }};
  for (const auto& [id, block] : table) {
    if (id == template_id)
      return *block;
  }
  return std::nullopt;
}

}  // namespace zept::runtime
