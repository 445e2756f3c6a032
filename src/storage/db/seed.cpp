#include "storage/db/seed.hpp"

#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "storage/db/tool_catalog.hpp"

namespace zept::storage::db {

Result<void> seed_builtin_tools(Database& database) {
  for (const auto& tool : builtin_tool_catalog()) {
    // A stored row, edited or not, is the user's: it is never overwritten.
    if (ZEPT_TRY(agents::get_tool(database, tool.name))) {
      continue;
    }
    ZEPT_TRY_VOID(agents::upsert_tool(database, tool));
  }
  return {};
}

Result<void> seed_defaults(Database& database) {
  ZEPT_TRY_VOID(seed_builtin_tools(database));
  ZEPT_TRY_VOID(seed_builtin_skills(database));
  ZEPT_TRY_VOID(seed_builtin_agents(database));
  return {};
}

}  // namespace zept::storage::db
