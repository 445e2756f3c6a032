#pragma once

// The in-app preview of a project file found by its index id: its text, or its bytes in Base64
// for what the front end renders itself.

#include <string>

#include "app/state.hpp"
#include "base/error.hpp"

namespace zept::commands::projects {

Result<std::string> read_project_file_content(app::AppState& state, const std::string& file_id);
Result<std::string> read_project_file_base64(app::AppState& state, const std::string& file_id);

}  // namespace zept::commands::projects
