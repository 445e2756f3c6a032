#pragma once

// The tool interface and the registry that maps tool names to shared tool objects. The
// application state holds the one live registry behind a mutex; runs work on copies, which share
// the tool objects.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "models/agents.hpp"

namespace zept::policy {
class PolicyEngine;
}

namespace zept::tools {

// What a call knows of the run that makes it. A tool that waits (a child process, an HTTP
// request) watches the token, so that cancelling the run ends the call too. A tool that reads
// files the call did not name (the pictures of a generated PDF) asks the run's policy, when the
// run has one.
struct ToolContext {
  std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
  const policy::PolicyEngine* policy = nullptr;

  bool is_cancelled() const { return cancel && cancel->is_cancelled(); }
};

// Where a tool comes from: built in, or offered by the MCP server of that name.
struct ToolOrigin {
  std::optional<std::string> mcp_server;
  bool is_builtin() const { return !mcp_server.has_value(); }
};

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // The JSON Schema object of the arguments.
  virtual json::Value parameters() const = 0;
  virtual ToolOrigin source() const { return {}; }
  // Runs one call; tool objects are shared, so several calls may run at once.
  virtual Result<json::Value> execute(json::Value arguments, const ToolContext& context) const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

class ToolRegistry {
 public:
  // The built-in tools that need no shared handle. The knowledge tools join when the
  // application state is built, the web tools when a search key is found or stored.
  static ToolRegistry with_builtin_tools();

  // Inserts the tool under its own name, replacing a tool of that name.
  void register_tool(ToolPtr tool);
  // Removes the tool of exactly that name, if any.
  void unregister(std::string_view name);
  // Removes every tool of that MCP server: a tool whose name begins with "mcp." + server + "."
  // and that does not come from another server.
  void unregister_mcp_server(std::string_view server);
  // How many tools of that MCP server are registered, by the same rule.
  std::size_t mcp_server_tool_count(std::string_view server) const;
  // The tool of that name, else the tool of the name with every "." replaced by "_".
  ToolPtr get(std::string_view name) const;
  std::size_t size() const { return m_tools.size(); }
  // One entry per registered tool, sorted by name bytewise; MCP tools are "local_mcp".
  std::vector<models::ToolInfo> list() const;
  // Runs the tool found by `get`; NotFound "tool {name}" when there is none. The registry adds
  // no time limit and no permission check: the policy decided before the call came here.
  Result<json::Value> execute(std::string_view name, json::Value arguments,
                              const ToolContext& context) const;

 private:
  std::map<std::string, ToolPtr, std::less<>> m_tools;
};

// Registers `web_search`, holding one search configuration for the provider ("brave" is Brave
// Search, every other id Tavily) and the key as given, then `web_fetch`, replacing earlier ones.
// A key that is empty or white space registers nothing.
void register_web_tools(ToolRegistry& registry, std::string_view provider_id, std::string api_key);

}  // namespace zept::tools
