#pragma once

// One connected MCP server, whatever carries its messages: the records its answers are read into
// and the four operations the rest of the program uses. Both transports share the operations'
// rules; they differ in their time limits, their texts and how strictly a tool list is read.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"

namespace zept::tools::mcp {

struct McpToolDefinition {
  std::string name;  // "mcp.<server>.<tool>"
  std::string description;
  json::Value input_schema;
};

struct McpResource {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

struct McpResourceContent {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;
};

// How long a request may take and what ends it early. A request that runs out of time fails
// with `timeout_text`; one whose token is cancelled fails as cancelled.
struct RequestLimit {
  std::optional<std::chrono::milliseconds> time{};
  std::string timeout_text{};
  std::shared_ptr<CancelToken> cancel{};
};

// The texts in which the two transports' operations differ.
struct OperationTexts {
  std::string list_timeout;           // empty: no limit of its own
  std::string list_bad_shape;
  bool strict_tool_list = false;      // one unnamed entry fails the whole list
  std::string call_timeout_format;    // "... '{}' ..." with the name as called
  std::string call_failed;
  std::string resource_empty_format;  // "... {} ..." with the address
  // Limits of the resource operations (none on HTTP beyond its own per-request limit).
  std::optional<std::chrono::milliseconds> resource_limit;
  std::string list_resources_timeout;
  std::string read_resource_timeout;
};

class McpClient {
 public:
  virtual ~McpClient() = default;

  const std::string& server_name() const { return m_server_name; }

  Result<std::vector<McpToolDefinition>> list_tools();
  // `name` is the registry name or the server's own; the "mcp.<server>." prefix is stripped.
  // The arguments go as they are, whatever their JSON type. `cancel` ends the wait early.
  Result<json::Value> call_tool(std::string_view name, json::Value arguments,
                                std::shared_ptr<CancelToken> cancel = nullptr);
  Result<std::vector<McpResource>> list_resources();
  Result<McpResourceContent> read_resource(std::string_view uri);

  // One request and its result, under the limit.
  virtual Result<json::Value> request(std::string_view method, std::optional<json::Value> params,
                                      const RequestLimit& limit) = 0;

 protected:
  McpClient(std::string server_name, OperationTexts texts)
      : m_server_name(std::move(server_name)), m_texts(std::move(texts)) {}

 private:
  std::string m_server_name;
  OperationTexts m_texts;
};

using McpClientHandle = std::shared_ptr<McpClient>;

// One entry of a stdio server's "tools" array, or nothing when it has no string "name".
std::optional<McpToolDefinition> parse_tool_definition(std::string_view server,
                                                       const json::Value& entry);

// The tool's own name: `name` without the "mcp.<server>." prefix when it has it (even when
// nothing is left), else `name` unchanged.
std::string strip_server_prefix(std::string_view server, std::string_view name);

}  // namespace zept::tools::mcp
