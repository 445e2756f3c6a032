/*
 * Hands its arguments unchanged to the project watcher's resync and returns its records or its
 * error as they come, so no state is kept here between calls.
 */
#include "runtime/execution/project_sync.hpp"

#include "projects/watcher/resync.hpp"

namespace zept::runtime::execution {

Result<std::vector<models::ProjectFileRecord>> sync_project_files(storage::db::Database& database,
                                                                  std::string_view project_id,
                                                                  std::string_view root) {
  return projects::watcher::resync_project_files(database, project_id, root);
}

}  // namespace zept::runtime::execution
