#include "commands/mcp_servers.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"
#include "storage/db/mcp.hpp"

namespace zept::commands {

Result<void> remove_mcp_server(app::AppState& state, const std::string& id) {
  auto config = ZEPT_TRY(storage::db::mcp::get_mcp_server(*state.db, id));
  if (!config) return {};
  state.with_tools([&](tools::ToolRegistry& tools) { tools.unregister_mcp_server(config->name); });
  return storage::db::mcp::delete_mcp_server(*state.db, id);
}

Result<void> disconnect_mcp_server(app::AppState& state, const std::string& server_name) {
  state.with_tools([&](tools::ToolRegistry& tools) { tools.unregister_mcp_server(server_name); });
  return {};
}

Result<std::vector<models::McpServerState>> list_configured_mcp_servers(app::AppState& state) {
  auto configs = ZEPT_TRY(storage::db::mcp::list_mcp_servers(*state.db));
  return state.with_tools([&](tools::ToolRegistry& tools) {
    std::vector<models::McpServerState> servers;
    servers.reserve(configs.size());
    for (auto& config : configs) {
      const std::uint64_t count = tools.mcp_server_tool_count(config.name);
      servers.push_back(models::McpServerState{
          .config = std::move(config),
          .status = count > 0 ? models::McpServerStatus::Connected
                              : models::McpServerStatus::Disconnected,
          .tools_count = count,
          .error_message = std::nullopt,
      });
    }
    return servers;
  });
}

void register_mcp_server_commands(app::CommandTable& table) {
  using namespace app;
  table.attach("remove_mcp_server",
               [](Call& c) { c.run(remove_mcp_server, k_state, Arg<std::string>{"id"}); });
  table.attach("disconnect_mcp_server", [](Call& c) {
    c.run(disconnect_mcp_server, k_state, Arg<std::string>{"serverName"});
  });
  table.attach("list_configured_mcp_servers",
               [](Call& c) { c.run(list_configured_mcp_servers, k_state); });
}

}  // namespace zept::commands
