#include "app/setup.hpp"

#include <malloc.h>

#include <string_view>

#include "app/mcp_headers.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "storage/db/database.hpp"
#include "tools/registry.hpp"

namespace zept::app {

namespace {

// Taken when the program is loaded: a temporary file written before it cannot belong to a writer
// of this process, and one that another process is writing now is younger.
const std::filesystem::file_time_type k_process_started =
    std::filesystem::file_time_type::clock::now();

// The data folder holds every conversation, the catalog and (with the file store) the keys: it
// is the user's alone. A folder or file made before with the usual umask is tightened, and the
// database is made before SQLite opens it, which gives its journal files the database's mode.
Result<void> prepare_data_folder(const std::filesystem::path& folder,
                                 const std::filesystem::path& database) {
  ZEPT_TRY(files::make_private_folder(folder));
  // SQLite opens the database itself, following links and blocking: a FIFO there would hold the
  // start for ever, and a device would be read as a database. Either is refused before it opens.
  ZEPT_TRY(files::refuse_special_file(database));
  ZEPT_TRY(files::create_private_file(database));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    ZEPT_TRY(files::make_private_file(database.string() + suffix));
  }
  for (const char* name : {"models.manifest.json", "credentials.json"}) {
    ZEPT_TRY(files::make_private_file(folder / name));
  }
  if (std::filesystem::is_directory(folder / "webview")) {
    ZEPT_TRY(files::make_private_folder(folder / "webview"));
  }
  if (auto removed = files::remove_stale_temporaries(folder, k_process_started)) {
    log::info("zept_lib", "removed {} temporary files left by an interrupted write", removed);
  }
  return {};
}

// A model call builds and frees buffers the size of the conversation (its request body, the
// copies the HTTP client sends): with the allocator's defaults, a conversation that grows past a
// few hundred kilobytes makes each call map and unmap those pages or hand them back to the
// system, and each such release stops every processor that runs one of the program's threads
// while their address caches are flushed. Memory freed stays with the program up to these sizes,
// as the allocator would itself come to keep it after a few larger frees.
void keep_freed_memory() {
  constexpr int k_mapped_from = 2 << 20;
  constexpr int k_released_from = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, k_mapped_from);
  ::mallopt(M_TRIM_THRESHOLD, k_released_from);
}

}  // namespace

void release_freed_memory() {
  // Each thread that allocates gets an arena of its own, and each keeps up to the threshold set in
  // keep_freed_memory: over a long session the threads came to use more of them, and the window's
  // process grew by a few MB each time one filled, by a tenth of its size in all, none of it in
  // use between runs.
  ::malloc_trim(0);
}

std::filesystem::path database_path() {
  return paths::data_directory() / "zept.db";
}

void register_stored_web_tools(AppState& state) {
  // The first search service with a stored key serves the web tools. A key that cannot be read
  // counts as none, so that the next service is tried and the start goes on.
  for (std::string_view provider : {"tavily", "brave"}) {
    auto key = state.keychain.get_secret(provider);
    if (!key || !*key)
      continue;
    state.with_tools([&](tools::ToolRegistry& tools) {
      tools::register_web_tools(tools, provider, std::move(**key));
    });
    return;
  }
}

Result<std::unique_ptr<AppState>> setup() {
  keep_freed_memory();
  const auto path = database_path();
  ZEPT_TRY(prepare_data_folder(path.parent_path(), path));
  auto db = ZEPT_TRY(storage::db::open_database(path.string()));
  auto state = std::make_unique<AppState>(std::move(db), tools::ToolRegistry::with_builtin_tools());
  register_stored_web_tools(*state);
  // Header values written in clear by an earlier version move into the credential store.
  mcp_headers::move_clear_values_into_store(*state);
  log::info("zept_lib", "ZEPT agent runtime initialized");
  return state;
}

}  // namespace zept::app
