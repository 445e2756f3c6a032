#pragma once

// The tables of agents, skills, their links and the tool catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/agents.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::agents {

// Row decoders. Tool rows: name, description, input_schema_json, source, enabled. Agent rows: the
// sixteen columns of `agents` in table order. Skill rows: the eight columns of `skills`.
Result<zept::models::ToolInfo> map_tool_row(const sqlite::Row& row);
Result<zept::models::AgentRecord> map_agent_row(const sqlite::Row& row);
Result<zept::models::SkillRecord> map_skill_row(const sqlite::Row& row);

// A stored list column: a JSON array of strings, or the empty list for any other text.
std::vector<std::string> parse_string_list(std::string_view text);

// Tools, ordered by name (byte order).
Result<std::vector<zept::models::ToolInfo>> list_tools(Database& database);
Result<std::optional<zept::models::ToolInfo>> get_tool(Database& database, std::string_view name);
// Inserts the tool, or replaces description, schema, source and enabled flag of a stored one.
Result<void> upsert_tool(Database& database, const zept::models::ToolInfo& tool);

// Agents, ordered by name.
Result<std::vector<zept::models::AgentRecord>> list_agents(Database& database);
Result<std::optional<zept::models::AgentRecord>> get_agent(Database& database, std::string_view id);
// Writes the agent (a stored `created_at` stays) and rebuilds its links to the skills that
// exist, all in one transaction. Skill ids without a skill row get no link.
Result<void> upsert_agent(Database& database, const zept::models::AgentRecord& agent);

// Skills, ordered by name.
Result<std::vector<zept::models::SkillRecord>> list_skills(Database& database);
Result<std::optional<zept::models::SkillRecord>> get_skill(Database& database, std::string_view id);
// Writes the skill; a stored `created_at` stays.
Result<void> upsert_skill(Database& database, const zept::models::SkillRecord& skill);

}  // namespace zept::storage::db::agents
