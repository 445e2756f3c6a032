/*
 * Brings the tables up to the built-in lists by comparing stored keys with the compiled-in entries
 * and writing the difference. Each pass here takes its snapshot of keys before its loop and does
 * not refresh it while writing. Only the key decides: a row whose other columns differ from the
 * built-in entry still counts as present, while a deleted row is absent and comes back at the next
 * run.
 */
#include "storage/db/seed.hpp"

#include <iterator>

#include "storage/db/agents.hpp"
#include "storage/db/builtin/permissions.hpp"
#include "storage/db/builtin/providers.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/tool_catalog.hpp"

namespace zept::storage::db {

// The transparent comparator `std::less<>` lets callers look up a string view without building a
// string.
Result<std::set<std::string, std::less<>>> stored_keys(Database& database, std::string_view sql) {
  return database.with([&](sqlite::Connection& c) -> Result<std::set<std::string, std::less<>>> {
    auto keys = ZEPT_TRY(c.query_all(sql, [](const sqlite::Row& row) { return row.text(0); }));
    // Duplicate keys collapse here, and an empty table gives an empty set, so the caller then
    // writes its whole list.
    return std::set<std::string, std::less<>>(std::make_move_iterator(keys.begin()),
                                              std::make_move_iterator(keys.end()));
  });
}

Result<void> seed_builtin_tools(Database& database) {
  // One read of the table, as tools, so that a row that cannot be read fails the opening.
  std::set<std::string, std::less<>> stored;
  for (auto& tool : ZEPT_TRY(agents::list_tools(database)))
    stored.insert(std::move(tool.name));
  for (const auto& tool : builtin_tool_catalog()) {
    // A stored row, edited or not, is the user's: it is never overwritten.
    if (stored.contains(tool.name))
      continue;
    ZEPT_TRY(agents::upsert_tool(database, tool));
  }
  return {};
}

Result<void> seed_default_providers(Database& database) {
  const auto stored = ZEPT_TRY(stored_keys(database, "SELECT id FROM model_providers"));
  for (const auto& provider : builtin::k_default_providers) {
    // The user's address or enabled flag stays; only a missing provider is written.
    if (stored.contains(provider.id))
      continue;
    // Enabled applies to a new row only; a provider switched off later keeps its id stored and is
    // skipped above.
    ZEPT_TRY(models::upsert_model_provider(database, {.id = std::string(provider.id),
                                                      .name = std::string(provider.name),
                                                      .kind = std::string(provider.kind),
                                                      .base_url = std::string(provider.base_url),
                                                      .enabled = true}));
  }
  return {};
}

Result<void> seed_default_permissions(Database& database) {
  const auto stored = ZEPT_TRY(stored_keys(database, "SELECT tool_name FROM permissions"));
  for (const auto& permission : builtin::k_default_permissions) {
    if (stored.contains(permission.tool_name))
      continue;
    ZEPT_TRY(policy::insert_permission_if_missing(database, permission.tool_name, permission.level,
                                                  permission.decision));
  }
  return {};
}

Result<void> seed_defaults(Database& database) {
  ZEPT_TRY(seed_builtin_tools(database));
  ZEPT_TRY(seed_default_providers(database));
  ZEPT_TRY(seed_profiles_once(database));
  ZEPT_TRY(seed_default_permissions(database));
  ZEPT_TRY(seed_builtin_skills(database));
  // The check for an unchanged agent counts only skills that have a row, so running this before
  // the skills pass would compare against incomplete links.
  ZEPT_TRY(seed_builtin_agents(database));
  return {};
}

}  // namespace zept::storage::db
