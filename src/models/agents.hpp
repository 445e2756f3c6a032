#pragma once

// What an agent is and what it may do: agents, skills, tools and the stored permission of each
// tool. Each is the in-memory form of one table row and is handed to the front end written with
// `json::to_json_text` (compact, members in declared order, absent values as null, lists in
// stored order). Nothing reads these records back from JSON.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "models/enums.hpp"

namespace zept::models {

using json::field;

struct AgentRecord {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string version;
  std::optional<std::string> icon;
  std::optional<std::string> role;
  std::string system_instructions;
  std::vector<std::string> skills;  // skill ids
  std::vector<std::string> tools;   // tool names
  std::vector<std::string> knowledge_sources;
  std::vector<std::string> model_preferences;  // model profile ids, most preferred first
  std::vector<std::string> permissions;
  std::vector<std::string> output_formats;
  std::optional<std::string> package_path;
  Timestamp created_at{};
  Timestamp updated_at{};

  bool operator==(const AgentRecord&) const = default;

  static constexpr std::string_view k_name = "AgentRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &AgentRecord::id), field("name", &AgentRecord::name),
      field("description", &AgentRecord::description), field("version", &AgentRecord::version),
      field("icon", &AgentRecord::icon), field("role", &AgentRecord::role),
      field("systemInstructions", &AgentRecord::system_instructions),
      field("skills", &AgentRecord::skills), field("tools", &AgentRecord::tools),
      field("knowledgeSources", &AgentRecord::knowledge_sources),
      field("modelPreferences", &AgentRecord::model_preferences),
      field("permissions", &AgentRecord::permissions),
      field("outputFormats", &AgentRecord::output_formats),
      field("packagePath", &AgentRecord::package_path),
      field("createdAt", &AgentRecord::created_at), field("updatedAt", &AgentRecord::updated_at));
};

struct SkillRecord {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string version;
  std::string instructions;
  std::optional<std::string> package_path;
  Timestamp created_at{};
  Timestamp updated_at{};

  bool operator==(const SkillRecord&) const = default;

  static constexpr std::string_view k_name = "SkillRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &SkillRecord::id), field("name", &SkillRecord::name),
      field("description", &SkillRecord::description), field("version", &SkillRecord::version),
      field("instructions", &SkillRecord::instructions),
      field("packagePath", &SkillRecord::package_path),
      field("createdAt", &SkillRecord::created_at), field("updatedAt", &SkillRecord::updated_at));
};

// One tool: an entry of the live registry's listing or a stored row of the tools table. A
// registered tool is always enabled; "remote_mcp" only ever comes from a stored row. A stored
// schema text that cannot be read is held as null.
struct ToolInfo {
  std::string name;
  std::string description;
  json::Value input_schema;
  ToolSource source = ToolSource::Native;
  bool enabled = true;

  bool operator==(const ToolInfo&) const = default;

  static constexpr std::string_view k_name = "ToolInfo";
  static constexpr auto k_fields =
      std::make_tuple(field("name", &ToolInfo::name), field("description", &ToolInfo::description),
                      field("inputSchema", &ToolInfo::input_schema),
                      field("source", &ToolInfo::source), field("enabled", &ToolInfo::enabled));
};

// The stored permission of one tool. `decision` is kept as stored; the policy engine gives it
// its meaning.
struct PermissionRecord {
  std::string tool_name;
  PermissionLevel level = PermissionLevel::Read;
  std::string decision;

  bool operator==(const PermissionRecord&) const = default;

  static constexpr std::string_view k_name = "PermissionRecord";
  static constexpr auto k_fields = std::make_tuple(field("toolName", &PermissionRecord::tool_name),
                                                   field("level", &PermissionRecord::level),
                                                   field("decision", &PermissionRecord::decision));
};

}  // namespace zept::models
