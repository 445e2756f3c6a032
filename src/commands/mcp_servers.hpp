#pragma once

// The configured MCP servers as the shell sees them: their tools in the live registry.

#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/mcp.hpp"

namespace zept::commands {

// Removes the server's tools from the registry and its stored configuration; an unknown id is
// no error.
Result<void> remove_mcp_server(app::AppState& state, const std::string& id);
// Removes the server's tools from the registry; the configuration stays.
Result<void> disconnect_mcp_server(app::AppState& state, const std::string& server_name);
// Each configuration, oldest first, "connected" with its tool count when the registry holds
// tools of it, else "disconnected".
Result<std::vector<models::McpServerState>> list_configured_mcp_servers(app::AppState& state);

}  // namespace zept::commands
