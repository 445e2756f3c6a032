#include "commands/projects/watchers.hpp"

#include "app/state_events.hpp"
#include "commands/projects/projects.hpp"
#include "events/emit.hpp"
#include "projects/watcher/project_watcher.hpp"

namespace zept::commands::projects {

Result<bool> start_project_watcher(app::AppState& state, const std::string& project_id) {
  state.stop_project_watcher(project_id);
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  // The state stops its watchers before it goes away, so the reference outlives every event.
  auto on_files = [&state](std::string_view id,
                           const std::vector<models::ProjectFileRecord>& files) {
    app::StateEvents events(state);
    events::emit_project_files_updated(events, id, files);
  };
  auto watcher = zept::projects::watcher::spawn_project_watcher(std::move(on_files), state.db,
                                                                project.id, project.directory_path);
  if (!watcher)
    return fail(AppError::storage("Failed to start project watcher: " + watcher.error().text()));
  // Releasing the watcher object stops its threads; no separate shutdown signal is needed.
  state.replace_project_watcher(
      project.id,
      app::ProjectWatcherHandle{.shutdown = std::nullopt, .watcher = std::move(*watcher)});
  return true;
}

}  // namespace zept::commands::projects
