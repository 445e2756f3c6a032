#pragma once

// The command that starts watching a project's folder.

#include <string>

#include "app/state.hpp"
#include "base/error.hpp"

namespace zept::commands::projects {

// Stops the project's watcher, if any, then starts a new one and keeps it in the state. A
// folder that does not exist is watched by nothing; the answer is still true.
Result<bool> start_project_watcher(app::AppState& state, const std::string& project_id);

}  // namespace zept::commands::projects
