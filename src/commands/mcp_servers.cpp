#include "commands/mcp_servers.hpp"

#include <fmt/format.h>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "app/mcp_headers.hpp"
#include "base/log.hpp"
#include "commands/register.hpp"
#include "mcp/remote_client.hpp"
#include "mcp/stdio_client.hpp"
#include "storage/db/database.hpp"
#include "storage/db/mcp.hpp"
#include "tools/mcp/mcp_tool.hpp"

namespace zept::commands {

namespace mcp_headers = app::mcp_headers;

namespace {

constexpr std::string_view k_log_target = "zept_lib::commands::mcp";

// The answers of a connection attempt; each also keeps (or clears) the server's last error, which
// the listing shows while the server is not connected.
models::McpServerState connected(app::AppState& state, models::McpServerConfig config,
                                 std::uint64_t count) {
  state.set_mcp_error(config.id, std::nullopt);
  return {.config = std::move(config),
          .status = models::McpServerStatus::Connected,
          .tools_count = count,
          .error_message = std::nullopt};
}
models::McpServerState failed(app::AppState& state, models::McpServerConfig config,
                              const AppError& error) {
  state.set_mcp_error(config.id, error.display());
  return {.config = std::move(config),
          .status = models::McpServerStatus::Error,
          .tools_count = 0,
          .error_message = error.display()};
}
models::McpServerState disconnected(app::AppState& state, models::McpServerConfig config) {
  state.set_mcp_error(config.id, std::nullopt);
  return {.config = std::move(config),
          .status = models::McpServerStatus::Disconnected,
          .tools_count = 0,
          .error_message = std::nullopt};
}

void unregister(app::AppState& state, const std::string& name) {
  state.with_tools([&](tools::ToolRegistry& tools) { tools.unregister_mcp_server(name); });
}

// A stored server connected with the header values from the credential store.
Result<std::uint64_t> connect_stored(app::AppState& state, const models::McpServerConfig& config) {
  auto headers = ZEPT_TRY(mcp_headers::resolve_stored(state, config));
  return connect_and_register(state, config.name, config.transport, config.command,
                              config.args.value_or(std::vector<std::string>{}), config.url,
                              std::move(headers));
}

}  // namespace

Result<std::uint64_t> connect_and_register(
    app::AppState& state, const std::string& name, models::McpTransport transport,
    const std::optional<std::string>& command, const std::vector<std::string>& args,
    const std::optional<std::string>& url,
    std::optional<std::map<std::string, std::string>> headers) {
  zept::mcp::McpClientHandle client;
  if (transport == models::McpTransport::Stdio) {
    if (!command)
      return fail(AppError::validation("command is required for stdio transport"));
    log::debug("zept_lib::tools::mcp", "starting MCP server {}: {}", name, *command);
    client = ZEPT_TRY(zept::mcp::StdioMcpClient::spawn(name, *command, args));
  } else {
    if (!url)
      return fail(AppError::validation("url is required for SSE transport"));
    client = ZEPT_TRY(zept::mcp::RemoteMcpClient::connect(
        name, *url, headers.value_or(std::map<std::string, std::string>{})));
  }
  auto definitions = ZEPT_TRY(client->list_tools());
  const std::uint64_t count = definitions.size();
  // Removal and registration are one change to every other user of the registry.
  state.with_tools([&](tools::ToolRegistry& tools) {
    tools.unregister_mcp_server(name);
    for (auto& definition : definitions) {
      tools.register_tool(
          std::make_shared<tools::mcp::McpTool>(std::move(definition), name, client));
    }
  });
  log::info(k_log_target, "MCP server connected and registered successfully server={} tools={}",
            name, count);
  return count;
}

Result<models::McpServerState> toggle_mcp_server(app::AppState& state, const std::string& id,
                                                 bool enabled) {
  ZEPT_TRY(storage::db::mcp::set_mcp_server_enabled(*state.db, id, enabled));
  auto row = ZEPT_TRY(storage::db::mcp::get_mcp_server(*state.db, id));
  if (!row)
    return fail(AppError::not_found(fmt::format("MCP server {} not found", id)));
  if (!enabled) {
    unregister(state, row->name);
    return disconnected(state, mcp_headers::masked(std::move(*row)));
  }
  auto count = connect_stored(state, *row);
  if (!count)
    return failed(state, mcp_headers::masked(std::move(*row)), count.error());
  return connected(state, mcp_headers::masked(std::move(*row)), *count);
}

Result<models::McpServerState> save_mcp_server(app::AppState& state,
                                               const models::McpServerConfig& config) {
  auto stored = ZEPT_TRY(storage::db::mcp::get_mcp_server(*state.db, config.id));
  auto headers = ZEPT_TRY(mcp_headers::resolve_for_save(state, config));
  // The row and the secret change together: when the row cannot be written, the secret is put
  // back as it was.
  auto previous = ZEPT_TRY(mcp_headers::write_secret(state, config.id, headers));
  if (auto written = storage::db::mcp::upsert_mcp_server(*state.db, mcp_headers::masked(config));
      !written) {
    mcp_headers::restore_secret(state, config.id, previous);
    return fail(std::move(written).error());
  }
  // A renamed server's tools go with its old name, which no screen shows any more.
  if (stored && stored->name != config.name)
    unregister(state, stored->name);
  auto answer = mcp_headers::masked(config);
  if (!config.enabled) {
    unregister(state, config.name);
    return disconnected(state, std::move(answer));
  }
  auto count = connect_and_register(state, config.name, config.transport, config.command,
                                    config.args.value_or(std::vector<std::string>{}), config.url,
                                    std::move(headers));
  if (!count) {
    log::warn(k_log_target, "Failed to connect saved MCP server server={} error={}", config.name,
              count.error().display());
    return failed(state, std::move(answer), count.error());
  }
  return connected(state, std::move(answer), *count);
}

Result<models::McpConnectResult> connect_mcp_server(app::AppState& state,
                                                    const models::ConnectMcpRequest& request) {
  auto count =
      ZEPT_TRY(connect_and_register(state, request.server_name, request.effective_transport(),
                                    request.command, request.args, request.url, request.headers));
  return models::McpConnectResult{.server_name = request.server_name, .tools_registered = count};
}

void auto_connect_mcp_servers(std::weak_ptr<app::AppState> weak) {
  std::vector<models::McpServerConfig> servers;
  if (auto state = weak.lock()) {
    auto listed = storage::db::mcp::list_auto_start_mcp_servers(*state->db);
    if (!listed || listed->empty())
      return;
    servers = std::move(*listed);
  }
  spawn_task([weak, servers = std::move(servers)] {
    for (const auto& server : servers) {
      auto state = weak.lock();
      if (!state)
        return;
      auto count = connect_stored(*state, server);
      state->set_mcp_error(
          server.id, count ? std::nullopt : std::optional<std::string>(count.error().display()));
      if (count) {
        log::info("zept_lib", "Auto-connected persistent MCP server on launch server={} tools={}",
                  server.name, *count);
      } else {
        log::warn("zept_lib", "Failed to auto-connect MCP server on launch server={} error={}",
                  server.name, count.error().display());
      }
    }
  });
}

Result<void> remove_mcp_server(app::AppState& state, const std::string& id) {
  auto config = ZEPT_TRY(storage::db::mcp::get_mcp_server(*state.db, id));
  if (!config)
    return {};
  state.with_tools([&](tools::ToolRegistry& tools) { tools.unregister_mcp_server(config->name); });
  ZEPT_TRY(storage::db::mcp::delete_mcp_server(*state.db, id));
  state.set_mcp_error(id, std::nullopt);
  return mcp_headers::delete_secret(state, id);
}

Result<void> disconnect_mcp_server(app::AppState& state, const std::string& server_name) {
  state.with_tools([&](tools::ToolRegistry& tools) { tools.unregister_mcp_server(server_name); });
  return {};
}

Result<std::vector<models::McpServerState>> list_configured_mcp_servers(app::AppState& state) {
  auto configs = ZEPT_TRY(storage::db::mcp::list_mcp_servers(*state.db));
  auto servers = state.with_tools([&](tools::ToolRegistry& tools) {
    std::vector<models::McpServerState> out;
    out.reserve(configs.size());
    for (auto& config : configs) {
      const std::uint64_t count = tools.mcp_server_tool_count(config.name);
      out.push_back(models::McpServerState{
          .config = mcp_headers::masked(std::move(config)),
          .status = count > 0 ? models::McpServerStatus::Connected
                              : models::McpServerStatus::Disconnected,
          .tools_count = count,
          .error_message = std::nullopt,
      });
    }
    return out;
  });
  // Outside the registry's lock: the state holds no two of its locks at once.
  for (auto& server : servers) {
    if (server.status == models::McpServerStatus::Connected)
      continue;
    if (auto error = state.mcp_error(server.config.id)) {
      server.status = models::McpServerStatus::Error;
      server.error_message = std::move(error);
    }
  }
  return servers;
}

void register_mcp_server_commands(app::CommandTable& table) {
  using namespace app;
  table.add("remove_mcp_server", RunsOn::Thread,
            [](Call& c) { c.run(remove_mcp_server, k_state, Arg<std::string>{"id"}); });
  table.add("disconnect_mcp_server", RunsOn::Thread,
            [](Call& c) { c.run(disconnect_mcp_server, k_state, Arg<std::string>{"serverName"}); });
  table.add("list_configured_mcp_servers", RunsOn::Thread,
            [](Call& c) { c.run(list_configured_mcp_servers, k_state); });
  table.add("toggle_mcp_server", RunsOn::Task, [](Call& c) {
    c.run(toggle_mcp_server, k_state, Arg<std::string>{"id"}, Arg<bool>{"enabled"});
  });
  table.add("save_mcp_server", RunsOn::Task, [](Call& c) {
    c.run(save_mcp_server, k_state, Arg<models::McpServerConfig>{"config"});
  });
  table.add("connect_mcp_server", RunsOn::Task, [](Call& c) {
    c.run(connect_mcp_server, k_state, Arg<models::ConnectMcpRequest>{"request"});
  });
  table.add("list_marketplace_extensions", RunsOn::Thread,
            [](Call& c) { c.run(list_marketplace_extensions); });
}

}  // namespace zept::commands
