#include "app/setup.hpp"

#include "base/paths.hpp"
#include "base/log.hpp"
#include "storage/db/database.hpp"
#include "tools/registry.hpp"

namespace zept::app {

std::filesystem::path database_path() { return paths::data_directory() / "zept.db"; }

Result<std::unique_ptr<AppState>> setup() {
  auto db = ZEPT_TRY(storage::db::open_database(database_path().string()));
  auto state = std::make_unique<AppState>(std::move(db), tools::ToolRegistry::with_builtin_tools());
  log::info("zept_lib", "ZEPT agent runtime initialized");
  return state;
}

}  // namespace zept::app
