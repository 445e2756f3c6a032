#pragma once

// The records of the MCP integration: stored server configurations and their live state, the
// one-off connect request, the marketplace catalog entries, and the JSON-RPC 2.0 messages that
// travel to and from MCP servers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "models/enums.hpp"

namespace zept::models {

using json::field;
using json::Presence;

// The stored configuration of one MCP server; also the row of `mcp_servers`. The two times are
// plain texts as the caller supplied them, neither checked nor rewritten.
struct McpServerConfig {
  std::string id{};
  std::string name{};
  McpTransport transport = McpTransport::Stdio;
  std::optional<std::string> command{};
  // No value and an empty list are kept apart.
  std::optional<std::vector<std::string>> args{};
  std::optional<std::string> url{};
  std::optional<std::map<std::string, std::string>> headers{};
  bool enabled = false;
  bool auto_start = false;
  std::string created_at{};
  std::string updated_at{};

  static constexpr std::string_view k_name = "McpServerConfig";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &McpServerConfig::id), field("name", &McpServerConfig::name),
      field("transport", &McpServerConfig::transport), field("command", &McpServerConfig::command),
      field("args", &McpServerConfig::args), field("url", &McpServerConfig::url),
      field("headers", &McpServerConfig::headers), field("enabled", &McpServerConfig::enabled),
      field("autoStart", &McpServerConfig::auto_start),
      field("createdAt", &McpServerConfig::created_at),
      field("updatedAt", &McpServerConfig::updated_at));
};

// A configuration with its live connection state.
struct McpServerState {
  McpServerConfig config{};
  McpServerStatus status = McpServerStatus::Disconnected;
  std::uint64_t tools_count = 0;
  std::optional<std::string> error_message{};

  static constexpr std::string_view k_name = "McpServerState";
  static constexpr auto k_fields = std::make_tuple(
      field("config", &McpServerState::config), field("status", &McpServerState::status),
      field("toolsCount", &McpServerState::tools_count),
      field("errorMessage", &McpServerState::error_message));
};

// Connects an unsaved server once. Its two-word names are snake_case on the bridge.
struct ConnectMcpRequest {
  std::string server_name{};
  // Absent or null means stdio; see `effective_transport`.
  std::optional<McpTransport> transport{};
  std::optional<std::string> command{};
  // Absent gives the empty list; null is refused.
  std::vector<std::string> args{};
  std::optional<std::string> url{};
  std::optional<std::map<std::string, std::string>> headers{};

  McpTransport effective_transport() const { return transport.value_or(McpTransport::Stdio); }

  static constexpr std::string_view k_name = "ConnectMcpRequest";
  static constexpr auto k_fields = std::make_tuple(
      field("server_name", &ConnectMcpRequest::server_name),
      field("transport", &ConnectMcpRequest::transport),
      field("command", &ConnectMcpRequest::command),
      field("args", &ConnectMcpRequest::args, Presence::Defaulted),
      field("url", &ConnectMcpRequest::url), field("headers", &ConnectMcpRequest::headers));
};

struct McpConnectResult {
  std::string server_name{};
  std::uint64_t tools_registered = 0;

  static constexpr std::string_view k_name = "McpConnectResult";
  static constexpr auto k_fields =
      std::make_tuple(field("server_name", &McpConnectResult::server_name),
                      field("tools_registered", &McpConnectResult::tools_registered));
};

// An environment variable a marketplace entry asks for; information for the front end only,
// never added to a started server's environment.
struct MarketplaceEnvVar {
  std::string name{};
  std::string label{};
  std::string description{};
  bool required = false;
  bool is_secret = false;

  static constexpr std::string_view k_name = "MarketplaceEnvVar";
  static constexpr auto k_fields = std::make_tuple(
      field("name", &MarketplaceEnvVar::name), field("label", &MarketplaceEnvVar::label),
      field("description", &MarketplaceEnvVar::description),
      field("required", &MarketplaceEnvVar::required),
      field("isSecret", &MarketplaceEnvVar::is_secret));
};

// One entry of the built-in catalog of installable MCP servers.
struct MarketplaceExtension {
  std::string id{};
  std::string name{};
  std::string description{};
  std::string category{};
  std::string icon{};
  // A plain text here, not the enumeration.
  std::string transport{};
  std::optional<std::string> default_command{};
  std::vector<std::string> default_args{};
  std::optional<std::string> default_endpoint{};
  std::vector<MarketplaceEnvVar> env_vars{};
  std::vector<std::string> tags{};
  bool is_official = false;

  static constexpr std::string_view k_name = "MarketplaceExtension";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &MarketplaceExtension::id), field("name", &MarketplaceExtension::name),
      field("description", &MarketplaceExtension::description),
      field("category", &MarketplaceExtension::category),
      field("icon", &MarketplaceExtension::icon),
      field("transport", &MarketplaceExtension::transport),
      field("defaultCommand", &MarketplaceExtension::default_command),
      field("defaultArgs", &MarketplaceExtension::default_args),
      field("defaultEndpoint", &MarketplaceExtension::default_endpoint),
      field("envVars", &MarketplaceExtension::env_vars), field("tags", &MarketplaceExtension::tags),
      field("isOfficial", &MarketplaceExtension::is_official));
};

// --- JSON-RPC 2.0 --------------------------------------------------------------------------------

// A request (with an id) or a notification (without) sent to a server. Unlike every other record,
// an absent `id` or `params` is left out rather than written as null.
struct JsonRpcRequest {
  std::optional<std::uint64_t> id{};
  std::string method{};
  std::optional<json::Value> params{};
};

struct JsonRpcError {
  std::string message{};

  static constexpr std::string_view k_name = "JsonRpcError";
  static constexpr auto k_fields = std::make_tuple(field("message", &JsonRpcError::message));
};

// A server's answer to one of our requests. Other members (`code`, `data`) are skipped unread.
struct JsonRpcResponse {
  std::optional<std::string> jsonrpc{};
  // Only an integer from 0 to 2^64-1 is an id; a string id makes the message unreadable.
  std::optional<std::uint64_t> id{};
  // JSON null counts as no result.
  std::optional<json::Value> result{};
  std::optional<JsonRpcError> error{};

  static constexpr std::string_view k_name = "JsonRpcResponse";
  static constexpr auto k_fields = std::make_tuple(
      field("jsonrpc", &JsonRpcResponse::jsonrpc), field("id", &JsonRpcResponse::id),
      field("result", &JsonRpcResponse::result), field("error", &JsonRpcResponse::error));
};

struct JsonRpcReadError {
  std::string message{};
  // The numeric id of a message that looks like an answer but could not be read, so that the
  // request waiting for it can be failed at once instead of waiting for its time-out. Never set
  // for a message that the server sent on its own.
  std::optional<std::uint64_t> answered_id{};
};

// Reads one message of a server (a stdio line or an sse body) as the answer to a request. The
// text is parsed with the depth limit for outside input. A message that carries "method" is a
// request or notification of the server and is refused here, so that it can never complete one of
// our requests by sharing its id.
std::expected<JsonRpcResponse, JsonRpcReadError> read_jsonrpc_response(std::string_view text);

}  // namespace zept::models

namespace zept::json {
// `json::to_json_text(request)` gives the compact text: one line on a stdio connection (the caller
// adds the line feed), the body of a POST on sse.
template <>
struct Codec<models::JsonRpcRequest> {
  static void write(Writer& w, const models::JsonRpcRequest& request);
};
}  // namespace zept::json
