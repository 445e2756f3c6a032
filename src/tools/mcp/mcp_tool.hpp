#pragma once

// A tool of a connected MCP server as the registry holds it. Every tool of one connection shares
// its client, and the connection ends when the last of them is released.

#include <string>

#include "mcp/client.hpp"
#include "tools/registry.hpp"

namespace zept::tools::mcp {

class McpTool final : public Tool {
 public:
  McpTool(McpToolDefinition definition, std::string server_name, McpClientHandle client)
      : m_name(std::move(definition.name)),
        m_description(std::move(definition.description)),
        m_server_name(std::move(server_name)),
        m_input_schema(std::move(definition.input_schema)),
        m_client(std::move(client)) {}

  std::string name() const override { return m_name; }
  std::string description() const override { return m_description; }
  json::Value parameters() const override { return m_input_schema; }
  ToolOrigin source() const override { return ToolOrigin{m_server_name}; }
  // The server's own result or error, unchanged; a cancelled run ends the wait.
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override {
    return m_client->call_tool(m_name, std::move(arguments), context.cancel);
  }

 private:
  std::string m_name;
  std::string m_description;
  std::string m_server_name;
  json::Value m_input_schema;
  McpClientHandle m_client;
};

}  // namespace zept::tools::mcp
