#include "runtime/execution/project_sync.hpp"

namespace zept::runtime::execution {

// The project file watcher that owns the rescan is not part of the program yet; the run drops
// this failure and sends no "project:files-updated".
Result<std::vector<models::ProjectFileRecord>> sync_project_files(storage::db::Database&,
                                                                  std::string_view,
                                                                  std::string_view) {
  return std::unexpected(AppError::plain("not available yet: resync_project_files"));
}

}  // namespace zept::runtime::execution
