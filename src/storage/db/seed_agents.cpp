// The built-in skills and agents. Skills are written only where their id has no row, so a skill
// the user edited keeps its content. Agents are rewritten at every start where they differ from
// the definition, their creation time kept, so the built-in agents always carry the definitions
// that ship with this version.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/builtin/agents.hpp"
#include "storage/db/builtin/skills.hpp"
#include "storage/db/seed.hpp"

namespace zept::storage::db {

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> names) {
  return {names.begin(), names.end()};
}

models::SkillRecord skill_record(const builtin::BuiltinSkill& skill, Timestamp now) {
  return {.id = std::string(skill.id),
          .name = std::string(skill.name),
          .description = std::string(skill.description),
          .version = std::string(builtin::k_builtin_version),
          .instructions = std::string(skill.instructions),
          .package_path = std::nullopt,
          .created_at = now,
          .updated_at = now};
}

models::AgentRecord agent_record(const builtin::BuiltinAgent& agent, Timestamp now) {
  return {.id = std::string(agent.id),
          .name = std::string(agent.name),
          .description = std::string(agent.description),
          .version = std::string(builtin::k_builtin_version),
          .icon = std::string(agent.icon),
          .role = std::string(agent.role),
          .system_instructions = std::string(agent.system_instructions),
          .skills = to_strings(agent.skills),
          .tools = to_strings(agent.tools),
          .knowledge_sources = {},
          .model_preferences = to_strings(agent.model_preferences),
          .permissions = to_strings(agent.permissions),
          .output_formats = {},
          .package_path = std::nullopt,
          .created_at = now,
          .updated_at = now};
}

}  // namespace

Result<void> seed_builtin_skills(Database& database) {
  const auto now = time::now();
  const auto stored = ZEPT_TRY(stored_keys(database, "SELECT id FROM skills"));
  for (const auto& skill : builtin::builtin_skills()) {
    if (stored.contains(skill.id))
      continue;
    ZEPT_TRY(agents::upsert_skill(database, skill_record(skill, now)));
  }
  return {};
}

namespace {

// True when the stored row already says what the definition would write (its times aside) and
// links exactly the definition's skills that exist. Rewriting such a row would change only its
// time; a start that writes nothing also spares the disk flush at its end.
Result<bool> is_current(Database& database, const models::AgentRecord& wanted) {
  auto stored = ZEPT_TRY(agents::get_agent(database, wanted.id));
  if (!stored)
    return false;
  stored->created_at = wanted.created_at;
  stored->updated_at = wanted.updated_at;
  if (*stored != wanted)
    return false;
  const auto skills = ZEPT_TRY(stored_keys(database, "SELECT id FROM skills"));
  std::set<std::string, std::less<>> expected;
  for (const auto& id : wanted.skills) {
    if (skills.contains(id))
      expected.insert(id);
  }
  const auto linked = ZEPT_TRY(database.with([&](sqlite::Connection& c) {
    return c.query_all(
        "SELECT skill_id FROM agent_skills WHERE agent_id = ?1",
        [](const sqlite::Row& row) { return row.text(0); }, wanted.id);
  }));
  return std::set<std::string, std::less<>>(linked.begin(), linked.end()) == expected;
}

Result<void> seed_agent(Database& database, const builtin::BuiltinAgent& agent, Timestamp now) {
  auto record = agent_record(agent, now);
  if (ZEPT_TRY(is_current(database, record)))
    return {};
  return agents::upsert_agent(database, record);
}

}  // namespace

Result<void> seed_builtin_agents(Database& database) {
  ZEPT_TRY(seed_agent(database, builtin::builtin_agents().front(), time::now()));
  return seed_more_agents(database);
}

Result<void> seed_more_agents(Database& database) {
  const auto now = time::now();
  for (const auto& agent : builtin::builtin_agents().subspan(1)) {
    ZEPT_TRY(seed_agent(database, agent, now));
  }
  return {};
}

}  // namespace zept::storage::db
