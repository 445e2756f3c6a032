/*
 * Moves tools, agents and skills between their model structs and their tables. A read takes its
 * SELECT from a column list at the top and passes the rows to a decoder that finds its columns
 * through the same list; a write spells out its SQL and binds the fields in placeholder order.
 * Most work is one statement through Database::with, while saving an agent uses
 * Database::transaction because it touches two tables. Skill links are built only when an agent is
 * saved, so skills have to be stored before the agents that name them.
 */
#include "storage/db/agents.hpp"

#include "storage/db/columns.hpp"

namespace zept::storage::db::agents {

namespace {

// Serves both the SELECT and the index lookups in map_tool_row, so the two cannot drift apart. The
// INSERT in upsert_tool names its columns by hand and has to be changed along with this list.
constexpr auto k_tool = columns("name", "description", "input_schema_json", "source", "enabled");

// A new agent column needs four edits: this list, map_agent_row, and in upsert_agent both the
// column list with its placeholder and bound value, and the SET clause. Left out of SET, it would
// be written on the first insert and then never updated.
constexpr auto k_agent =
    columns("id", "name", "description", "version", "icon", "role", "system_instructions",
            "skills_json", "tools_json", "knowledge_sources_json", "model_preferences_json",
            "permissions_json", "output_formats_json", "package_path", "created_at", "updated_at");

constexpr auto k_skill = columns("id", "name", "description", "version", "instructions",
                                 "package_path", "created_at", "updated_at");

// Two kinds of failure part ways here: a column that cannot be read is returned as an error, while
// text that is not a list of strings becomes an empty list.
Result<std::vector<std::string>> list_column(const sqlite::Row& row, int index) {
  return parse_string_list(ZEPT_TRY(row.text(index)));
}

// Has no fallback, unlike a list column: an error from the parser is passed on and fails the
// decoding of the whole row.
Result<Timestamp> timestamp_column(const sqlite::Row& row, int index) {
  return parse_timestamp(ZEPT_TRY(row.text(index)));
}

// Counterpart of parse_string_list; an empty list is written as a JSON array too, so it reads back
// as empty.
std::string string_list_json(const std::vector<std::string>& list) {
  return json::to_json_text(list);
}

}  // namespace

std::vector<std::string> parse_string_list(std::string_view text) {
  auto value = parse_json_column(text);
  // Covers text that is no JSON as well as valid JSON of another kind, such as an object or a bare
  // string.
  if (!value || !value->is_array()) {
    return {};
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) {
      // One wrong element discards the whole list: ["a", 3] gives an empty list, not ["a"], so
      // callers never see a partial one.
      return {};
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

// --- Decoders ----------------------------------------------------------------------------------

Result<models::ToolInfo> map_tool_row(const sqlite::Row& row) {
  models::ToolInfo tool;
  tool.source = models::tool_source_from_db(ZEPT_TRY(row.text(k_tool["source"])));
  tool.name = ZEPT_TRY(row.text(k_tool["name"]));
  tool.description = ZEPT_TRY(row.text(k_tool["description"]));
  // A stored schema that does not parse is replaced by a default JSON value, so one bad schema
  // does not hide the tool or fail the whole listing. Failing to read the column is still an
  // error.
  tool.input_schema =
      parse_json_column(ZEPT_TRY(row.text(k_tool["input_schema_json"]))).value_or(json::Value());
  tool.enabled = ZEPT_TRY(row.flag(k_tool["enabled"]));
  return tool;
}

Result<models::AgentRecord> map_agent_row(const sqlite::Row& row) {
  models::AgentRecord agent;
  agent.id = ZEPT_TRY(row.text(k_agent["id"]));
  agent.name = ZEPT_TRY(row.text(k_agent["name"]));
  // The optional reads mark the columns that may be NULL: description, icon, role and
  // package_path. A plain text read is used for those that must hold a value.
  agent.description = ZEPT_TRY(row.optional_text(k_agent["description"]));
  agent.version = ZEPT_TRY(row.text(k_agent["version"]));
  agent.icon = ZEPT_TRY(row.optional_text(k_agent["icon"]));
  agent.role = ZEPT_TRY(row.optional_text(k_agent["role"]));
  agent.system_instructions = ZEPT_TRY(row.text(k_agent["system_instructions"]));
  agent.skills = ZEPT_TRY(list_column(row, k_agent["skills_json"]));
  agent.tools = ZEPT_TRY(list_column(row, k_agent["tools_json"]));
  agent.knowledge_sources = ZEPT_TRY(list_column(row, k_agent["knowledge_sources_json"]));
  agent.model_preferences = ZEPT_TRY(list_column(row, k_agent["model_preferences_json"]));
  agent.permissions = ZEPT_TRY(list_column(row, k_agent["permissions_json"]));
  agent.output_formats = ZEPT_TRY(list_column(row, k_agent["output_formats_json"]));
  agent.package_path = ZEPT_TRY(row.optional_text(k_agent["package_path"]));
  agent.created_at = ZEPT_TRY(timestamp_column(row, k_agent["created_at"]));
  agent.updated_at = ZEPT_TRY(timestamp_column(row, k_agent["updated_at"]));
  return agent;
}

Result<models::SkillRecord> map_skill_row(const sqlite::Row& row) {
  models::SkillRecord skill;
  skill.id = ZEPT_TRY(row.text(k_skill["id"]));
  skill.name = ZEPT_TRY(row.text(k_skill["name"]));
  skill.description = ZEPT_TRY(row.optional_text(k_skill["description"]));
  skill.version = ZEPT_TRY(row.text(k_skill["version"]));
  skill.instructions = ZEPT_TRY(row.text(k_skill["instructions"]));
  skill.package_path = ZEPT_TRY(row.optional_text(k_skill["package_path"]));
  skill.created_at = ZEPT_TRY(timestamp_column(row, k_skill["created_at"]));
  skill.updated_at = ZEPT_TRY(timestamp_column(row, k_skill["updated_at"]));
  return skill;
}

// --- Tools -------------------------------------------------------------------------------------

Result<std::vector<models::ToolInfo>> list_tools(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_tool.select("FROM tools ORDER BY name"), map_tool_row);
  });
}

Result<std::optional<models::ToolInfo>> get_tool(Database& database, std::string_view name) {
  return database.with([&](sqlite::Connection& c) {
    // At most one row can match, because the ON CONFLICT(name) clause in upsert_tool requires a
    // unique index on name. An unknown name gives an empty optional rather than an error.
    return c.query_one(k_tool.select("FROM tools WHERE name = ?1"), map_tool_row, name);
  });
}

Result<void> upsert_tool(Database& database, const models::ToolInfo& tool) {
  const std::string schema = json::dump(tool.input_schema);
  return database.with([&](sqlite::Connection& c) {
    // "excluded" is SQLite's name for the row that the INSERT tried to add, so a conflict copies
    // the new values into the stored row.
    return c.run(
        "INSERT INTO tools (name, description, input_schema_json, source, enabled) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(name) DO UPDATE SET description = excluded.description, "
        "input_schema_json = excluded.input_schema_json, source = excluded.source, "
        "enabled = excluded.enabled",
        tool.name, tool.description, schema, json::to_text(tool.source), tool.enabled);
  });
}

// --- Agents ------------------------------------------------------------------------------------

Result<std::vector<models::AgentRecord>> list_agents(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_agent.select("FROM agents ORDER BY name"), map_agent_row);
  });
}

Result<std::optional<models::AgentRecord>> get_agent(Database& database, std::string_view id) {
  return database.with([&](sqlite::Connection& c) {
    return c.query_one(k_agent.select("FROM agents WHERE id = ?1"), map_agent_row, id);
  });
}

Result<void> upsert_agent(Database& database, const models::AgentRecord& agent) {
  // The return type is spelled out because the body ends in a bare {}, from which none can be
  // deduced. An early return from either kind of failing statement leaves the lambda with the
  // error, before the remaining links are written.
  return database.transaction([&](sqlite::Connection& c) -> Result<void> {
    // created_at is bound but missing from the SET clause: it counts for a new row only, and on a
    // conflict the value in the agent passed in is ignored. The row is updated in place, since
    // INSERT OR REPLACE would delete it first and lose that value.
    ZEPT_TRY(c.run(
        "INSERT INTO agents (id, name, description, version, icon, role, system_instructions, "
        "skills_json, tools_json, knowledge_sources_json, model_preferences_json, "
        "permissions_json, output_formats_json, package_path, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
        "description = excluded.description, version = excluded.version, icon = excluded.icon, "
        "role = excluded.role, system_instructions = excluded.system_instructions, "
        "skills_json = excluded.skills_json, tools_json = excluded.tools_json, "
        "knowledge_sources_json = excluded.knowledge_sources_json, "
        "model_preferences_json = excluded.model_preferences_json, "
        "permissions_json = excluded.permissions_json, "
        "output_formats_json = excluded.output_formats_json, "
        "package_path = excluded.package_path, updated_at = excluded.updated_at",
        agent.id, agent.name, agent.description, agent.version, agent.icon, agent.role,
        agent.system_instructions, string_list_json(agent.skills), string_list_json(agent.tools),
        string_list_json(agent.knowledge_sources), string_list_json(agent.model_preferences),
        string_list_json(agent.permissions), string_list_json(agent.output_formats),
        agent.package_path, time::format_db(agent.created_at), time::format_db(agent.updated_at)));
    // The inserts below only add, so without this step a skill dropped from the agent would stay
    // linked. With links to A and B stored and a new list of B and C, the delete leaves none and
    // the loop then adds B and C.
    ZEPT_TRY(c.run("DELETE FROM agent_skills WHERE agent_id = ?1", agent.id));
    // A skill id that names no skill gets no link; a repeated id gets one.
    for (const auto& skill_id : agent.skills) {
      // ?2 is bound once and used twice, as the value to insert and in the existence test. An
      // unknown id still stays in skills_json, so that column and the link table may differ.
      ZEPT_TRY(
          c.run("INSERT OR IGNORE INTO agent_skills (agent_id, skill_id) "
                "SELECT ?1, ?2 WHERE EXISTS (SELECT 1 FROM skills WHERE id = ?2)",
                agent.id, skill_id));
    }
    return {};
  });
}

// --- Skills ------------------------------------------------------------------------------------

Result<std::vector<models::SkillRecord>> list_skills(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_skill.select("FROM skills ORDER BY name"), map_skill_row);
  });
}

Result<std::optional<models::SkillRecord>> get_skill(Database& database, std::string_view id) {
  return database.with([&](sqlite::Connection& c) {
    return c.query_one(k_skill.select("FROM skills WHERE id = ?1"), map_skill_row, id);
  });
}

// Touches no links: an agent that already names this skill gets its link only when that agent is
// saved again.
Result<void> upsert_skill(Database& database, const models::SkillRecord& skill) {
  return database.with([&](sqlite::Connection& c) {
    return c.run(
        "INSERT INTO skills (id, name, description, version, instructions, package_path, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
        "description = excluded.description, version = excluded.version, "
        "instructions = excluded.instructions, package_path = excluded.package_path, "
        "updated_at = excluded.updated_at",
        skill.id, skill.name, skill.description, skill.version, skill.instructions,
        skill.package_path, time::format_db(skill.created_at), time::format_db(skill.updated_at));
  });
}

}  // namespace zept::storage::db::agents
