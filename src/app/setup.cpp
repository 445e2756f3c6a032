#include "app/setup.hpp"

#include <string_view>

#include "base/paths.hpp"
#include "base/log.hpp"
#include "storage/db/database.hpp"
#include "tools/registry.hpp"

namespace zept::app {

std::filesystem::path database_path() { return paths::data_directory() / "zept.db"; }

void register_stored_web_tools(AppState& state) {
  // The first search service with a stored key serves the web tools. A key that cannot be read
  // counts as none, so that the next service is tried and the start goes on.
  for (std::string_view provider : {"tavily", "brave"}) {
    auto key = state.keychain.get_secret(provider);
    if (!key || !*key) continue;
    state.with_tools([&](tools::ToolRegistry& tools) {
      tools::register_web_tools(tools, provider, std::move(**key));
    });
    return;
  }
}

Result<std::unique_ptr<AppState>> setup() {
  auto db = ZEPT_TRY(storage::db::open_database(database_path().string()));
  auto state = std::make_unique<AppState>(std::move(db), tools::ToolRegistry::with_builtin_tools());
  register_stored_web_tools(*state);
  log::info("zept_lib", "ZEPT agent runtime initialized");
  return state;
}

}  // namespace zept::app
