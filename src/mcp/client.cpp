/*
 * Implements the four MCP operations shared by every transport: each builds its parameters and a
 * time limit, sends them through the virtual request(), and reads the JSON result into records. A
 * failure of request() goes back to the caller unchanged through ZEPT_TRY, so only a successful
 * result is examined here. The texts, the resource limits and the strictness of the tool list come
 * from m_texts, which the transport supplies at construction. Nothing here changes the client's
 * members, so no operation depends on an earlier one.
 */
#include "mcp/client.hpp"

#include <fmt/format.h>

namespace zept::tools::mcp {

namespace {

const json::Value* member(const json::Value& object, std::string_view name) {
  return json::find_member(object, name);
}

// A member of another type counts as absent, so a numeric "description" reads the same as none.
std::optional<std::string> string_member(const json::Value& object, std::string_view name) {
  const json::Value* value = json::find_string_member(object, name);
  if (value == nullptr) return std::nullopt;
  return value->get<std::string>();
}

json::Value default_stdio_schema() {
  return json::Value{{"properties", json::Value::object()}, {"type", "object"}};
}

}  // namespace

// For server "files", "mcp.files.read" becomes "read", while "mcp.other.read" stays whole. The
// prefix is removed once only.
std::string strip_server_prefix(std::string_view server, std::string_view name) {
  const std::string prefix = fmt::format("mcp.{}.", server);
  if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  return std::string(name);
}

// Only the name is required. A missing description becomes empty, and a schema that is present is
// copied without checking its type.
std::optional<McpToolDefinition> parse_tool_definition(std::string_view server,
                                                       const json::Value& entry) {
  auto name = string_member(entry, "name");
  if (!name) return std::nullopt;
  const json::Value* schema = member(entry, "inputSchema");
  return McpToolDefinition{
      .name = fmt::format("mcp.{}.{}", server, *name),
      .description = string_member(entry, "description").value_or(""),
      .input_schema = schema != nullptr ? *schema : default_stdio_schema(),
  };
}

Result<std::vector<McpToolDefinition>> McpClient::list_tools() {
  RequestLimit limit;
  // With no text the time stays unset, and the transport's own bound is the only one.
  if (!m_texts.list_timeout.empty()) {
    limit.time = std::chrono::seconds(10);
    limit.timeout_text = m_texts.list_timeout;
  }
  auto result = ZEPT_TRY(request("tools/list", std::nullopt, limit));
  const json::Value* tools = member(result, "tools");
  // An empty array is a valid answer and gives an empty list; a missing or non-array "tools"
  // fails.
  if (tools == nullptr || !tools->is_array()) return fail(AppError::plain(m_texts.list_bad_shape));
  std::vector<McpToolDefinition> definitions;
  for (const auto& entry : *tools) {
    // The lenient reading skips an unnamed entry and keeps the rest; the strict one below discards
    // the definitions already collected.
    if (!m_texts.strict_tool_list) {
      if (auto definition = parse_tool_definition(m_server_name, entry)) {
        definitions.push_back(std::move(*definition));
      }
      continue;
    }
    auto name = string_member(entry, "name");
    if (!name) return fail(AppError::plain("Remote tool missing 'name'"));
    const json::Value* schema = member(entry, "inputSchema");
    // The default schema here has no "properties" member, unlike the one parse_tool_definition()
    // supplies.
    definitions.push_back(McpToolDefinition{
        .name = fmt::format("mcp.{}.{}", m_server_name, *name),
        .description = string_member(entry, "description").value_or(""),
        .input_schema = schema != nullptr ? *schema : json::Value{{"type", "object"}},
    });
  }
  return definitions;
}

Result<json::Value> McpClient::call_tool(std::string_view name, json::Value arguments,
                                         std::shared_ptr<CancelToken> cancel) {
  json::Value params = json::Value::object();
  params["arguments"] = std::move(arguments);
  // The server knows the tool by its own name only, while the timeout text below quotes the name
  // as the caller gave it.
  params["name"] = strip_server_prefix(m_server_name, name);
  RequestLimit limit{.time = std::chrono::seconds(30),
                     .timeout_text = fmt::format(fmt::runtime(m_texts.call_timeout_format), name),
                     .cancel = std::move(cancel)};
  auto result = ZEPT_TRY(request("tools/call", std::move(params), limit));
  // A tool's own failure arrives inside a successful response. Only a boolean true counts: with
  // "isError": 1 the result is returned as a success.
  const json::Value* is_error = member(result, "isError");
  if (is_error != nullptr && is_error->is_boolean() && is_error->get<bool>()) {
    const json::Value* content = member(result, "content");
    // Only the first content item is consulted: [{"text":"no such file"}] fails with "no such
    // file", and an item without a string "text" falls back to the general message.
    if (content != nullptr && content->is_array() && !content->empty()) {
      if (auto text = string_member(content->front(), "text")) return fail(AppError::plain(*text));
    }
    return fail(AppError::plain(m_texts.call_failed));
  }
  return result;
}

Result<std::vector<McpResource>> McpClient::list_resources() {
  RequestLimit limit{.time = m_texts.resource_limit, .timeout_text = m_texts.list_resources_timeout};
  auto result = ZEPT_TRY(request("resources/list", std::nullopt, limit));
  std::vector<McpResource> resources;
  const json::Value* entries = member(result, "resources");
  // Unlike list_tools(), a result without the array means no resources, not a failure.
  if (entries == nullptr || !entries->is_array()) return resources;
  for (const auto& entry : *entries) {
    auto uri = string_member(entry, "uri");
    if (!uri) continue;
    // The address stands in for a missing name, so a listed resource has a name member even when
    // the server sent none.
    resources.push_back(McpResource{.uri = *uri,
                                    .name = string_member(entry, "name").value_or(*uri),
                                    .description = string_member(entry, "description"),
                                    .mime_type = string_member(entry, "mimeType")});
  }
  return resources;
}

Result<McpResourceContent> McpClient::read_resource(std::string_view uri) {
  RequestLimit limit{.time = m_texts.resource_limit, .timeout_text = m_texts.read_resource_timeout};
  auto result =
      ZEPT_TRY(request("resources/read", json::Value{{"uri", std::string(uri)}}, limit));
  const json::Value* contents = member(result, "contents");
  // An empty answer fails with the not-found kind, which lets a caller tell it from the plain
  // failures.
  if (contents == nullptr || !contents->is_array() || contents->empty()) {
    return fail(AppError::not_found(fmt::format(fmt::runtime(m_texts.resource_empty_format), uri)));
  }
  const json::Value& first = contents->front();
  // Only the first item is returned, under the address asked for, whatever address the item
  // carries. Text and blob may both be unset.
  return McpResourceContent{.uri = std::string(uri),
                            .mime_type = string_member(first, "mimeType"),
                            .text = string_member(first, "text"),
                            .blob = string_member(first, "blob")};
}

}  // namespace zept::tools::mcp
