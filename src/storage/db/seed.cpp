#include "storage/db/seed.hpp"

#include "storage/db/database.hpp"

namespace zept::storage::db {

Result<void> seed_builtin_tools(Database&) { return {}; }

Result<void> seed_defaults(Database& database) {
  ZEPT_TRY_VOID(seed_builtin_tools(database));
  return {};
}

}  // namespace zept::storage::db
