#pragma once

// The configured MCP servers as the shell sees them: their tools in the live registry.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/mcp.hpp"

namespace zept::commands {

// Connects the server and, in one change of the registry, replaces the tools registered for its
// name by one tool per listed tool; returns how many were listed. A failure at any step leaves
// the registry and the earlier connection as they were and ends the new connection.
Result<std::uint64_t> connect_and_register(
    app::AppState& state, const std::string& name, models::McpTransport transport,
    const std::optional<std::string>& command, const std::vector<std::string>& args,
    const std::optional<std::string>& url,
    std::optional<std::map<std::string, std::string>> headers);

// Switches a stored server on (connecting it) or off (removing its tools).
Result<models::McpServerState> toggle_mcp_server(app::AppState& state, const std::string& id,
                                                 bool enabled);
// Stores the configuration with its header values in the credential store, then connects or
// disconnects it; a failed connection is reported in the answer, not as a failure.
Result<models::McpServerState> save_mcp_server(app::AppState& state,
                                               const models::McpServerConfig& config);
// Connects a server for this run of the program only; nothing is stored.
Result<models::McpConnectResult> connect_mcp_server(app::AppState& state,
                                                    const models::ConnectMcpRequest& request);

// The built-in catalog of ready-made servers.
std::vector<models::MarketplaceExtension> list_marketplace_extensions();

// Connects the enabled servers marked for automatic start, one after another, on a task of its
// own; returns at once. Each outcome is only logged.
void auto_connect_mcp_servers(std::weak_ptr<app::AppState> state);

// Removes the server's tools from the registry, its stored configuration and its header
// secret; an unknown id is no error.
Result<void> remove_mcp_server(app::AppState& state, const std::string& id);
// Removes the server's tools from the registry; the configuration stays.
Result<void> disconnect_mcp_server(app::AppState& state, const std::string& server_name);
// Each configuration, oldest first, "connected" with its tool count when the registry holds
// tools of it, else "error" with the text of its last failed connection in this process (a
// failed save, switch or automatic start), else "disconnected".
Result<std::vector<models::McpServerState>> list_configured_mcp_servers(app::AppState& state);

}  // namespace zept::commands
