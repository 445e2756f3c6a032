#include "tools/registry.hpp"

#include "base/log.hpp"
#include "base/text.hpp"

namespace zept::tools {

namespace {
constexpr std::string_view k_target = "zept_lib::tools::registry";
}

ToolRegistry ToolRegistry::with_builtin_tools() { return ToolRegistry{}; }

void ToolRegistry::register_tool(ToolPtr tool) {
  auto name = tool->name();
  m_tools.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::unregister(std::string_view name) {
  if (auto it = m_tools.find(name); it != m_tools.end()) m_tools.erase(it);
  log::info(k_target, "Tool unregistered tool={}", name);
}

void ToolRegistry::unregister_mcp_server(std::string_view server) {
  const std::string prefix = "mcp." + std::string(server) + ".";
  for (auto it = m_tools.lower_bound(prefix); it != m_tools.end() && it->first.starts_with(prefix);) {
    it = m_tools.erase(it);
  }
  log::info(k_target, "MCP server unregistered server={}", server);
}

ToolPtr ToolRegistry::get(std::string_view name) const {
  if (auto it = m_tools.find(name); it != m_tools.end()) return it->second;
  if (auto it = m_tools.find(text::replace_all(name, ".", "_")); it != m_tools.end()) {
    return it->second;
  }
  return nullptr;
}

std::vector<models::ToolInfo> ToolRegistry::list() const {
  std::vector<models::ToolInfo> out;
  out.reserve(m_tools.size());
  for (const auto& [name, tool] : m_tools) {
    out.push_back(models::ToolInfo{
        .name = tool->name(),
        .description = tool->description(),
        .input_schema = tool->parameters(),
        .source = tool->source().is_builtin() ? models::ToolSource::Native
                                              : models::ToolSource::LocalMcp,
        .enabled = true,
    });
  }
  return out;
}

}  // namespace zept::tools
