#pragma once

// The status of the running back end and what it offers: version, runs, tools.

#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "app/state.hpp"
#include "base/error.hpp"
#include "models/agents.hpp"
#include "models/projects.hpp"

namespace zept::commands {

inline constexpr std::string_view k_version = ZEPT_VERSION;

models::RuntimeStatus get_runtime_status(app::AppState& state);
// The live registry's tools; the stored tools table when the registry is empty.
Result<std::vector<models::ToolInfo>> list_tools(app::AppState& state);

// Stores the tool's permission; the decision must be "allow", "confirm" or "deny".
Result<void> set_permission(app::AppState& state, const std::string& tool_name,
                            models::PermissionLevel level, const std::string& decision);

// Opens the print dialog of the calling window's page (which offers saving as PDF).
Result<void> print_webview_window(const app::CallingWindow& window);

}  // namespace zept::commands
