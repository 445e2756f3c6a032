#include "runtime/execution/project_sync.hpp"

#include "projects/watcher/resync.hpp"

namespace zept::runtime::execution {

Result<std::vector<models::ProjectFileRecord>> sync_project_files(storage::db::Database& database,
                                                                  std::string_view project_id,
                                                                  std::string_view root) {
  auto files = watcher::resync_project_files(database, project_id, root);
  if (!files) return std::unexpected(AppError::plain(std::move(files.error())));
  return std::move(*files);
}

}  // namespace zept::runtime::execution
