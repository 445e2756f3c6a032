#pragma once

// The sections a run's system prompt is joined from: the agent's skills with the planning
// block, the mode block, the project context and sandbox directives and the project template
// block. Each section carries its own leading line feeds, so sections are appended unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/agents.hpp"
#include "models/enums.hpp"
#include "models/projects.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime {

// A line feed, "## Autonomous Planning & Reasoning (ReAct)", ... a line feed: 8160 bytes.
extern const std::string_view k_planning_block;
// Two line feeds, "## ACTIVE MODE: ...", no line feed at the end.
extern const std::string_view k_mode_ask;
extern const std::string_view k_mode_study;
extern const std::string_view k_mode_plan;
extern const std::string_view k_mode_exec;
// Two line feeds, "## B2B ENTERPRISE ...", no line feed at the end.
extern const std::string_view k_template_payroll;
extern const std::string_view k_template_pnl;
extern const std::string_view k_template_reconciliation;
extern const std::string_view k_template_media;
extern const std::string_view k_template_executive;

// The block of the run's mode; a run without a mode is in ASK.
std::string_view mode_block(std::optional<models::AgentMode> mode);

// The agent's skills in the order of its list; a missing skill is skipped, a storage error ends
// the reading.
Result<std::vector<models::SkillRecord>> load_agent_skills(storage::db::Database& database,
                                                           const models::AgentRecord& agent);

// The instructions, one "\n## Skill: {name}\n{instructions}" piece per skill and the planning
// block, joined by single line feeds.
std::string build_skills_prompt(const models::AgentRecord& agent,
                                const std::vector<models::SkillRecord>& skills);

// "{prompt}\n\n## Project Context Directive\n{context}".
std::string project_context_directive(std::string_view prompt, std::string_view context);

// The project's root and its sandbox flags, seven lines after two line feeds.
std::string sandbox_directive(const models::ProjectRecord& project);

// The block of a project template id, compared whole and exactly.
std::optional<std::string_view> template_prompt(std::string_view template_id);

}  // namespace zept::runtime
