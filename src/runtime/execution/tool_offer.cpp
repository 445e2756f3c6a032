#include "runtime/execution/tool_offer.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zept::runtime::execution {

namespace {

std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// The families a model is always told about, whatever the agent's own list says.
bool always_offered(std::string_view normalized) {
  constexpr std::array<std::string_view, 5> names{"ask_user", "ask_question", "pdf_read",
                                                  "pdf_generate", "excel_read"};
  constexpr std::array<std::string_view, 7> prefixes{
      "filesystem_", "system_", "math_", "knowledge_", "web_", "mcp_", "accounting_"};
  for (const auto name : names) {
    if (normalized == name)
      return true;
  }
  for (const auto prefix : prefixes) {
    if (normalized.starts_with(prefix))
      return true;
  }
  return false;
}

}  // namespace

std::vector<json::Value> tool_definitions_for_model(std::vector<models::ToolInfo> listing,
                                                    const std::optional<ProjectToolFlags>& project,
                                                    const std::vector<std::string>& agent_tools) {
  std::vector<json::Value> offered;
  for (auto& tool : listing) {
    const std::string_view name = tool.name;
    if (project) {
      const bool web = name.starts_with("web_") || name.starts_with("web.");
      const bool mcp = name.starts_with("mcp_") || name.starts_with("mcp.");
      if ((web && !project->allow_internet) || (mcp && !project->allow_mcp))
        continue;
    }
    const std::string normalized = underscored(tool.name);
    bool offer =
        agent_tools.empty() ||
        std::find(agent_tools.begin(), agent_tools.end(), tool.name) != agent_tools.end() ||
        std::find(agent_tools.begin(), agent_tools.end(), normalized) != agent_tools.end();
    if (!offer) {
      offer = always_offered(normalized) ||
              (normalized == "shell_execute" && project && project->allow_shell);
    }
    if (!offer)
      continue;
    offered.push_back({{"name", std::move(tool.name)},
                       {"description", std::move(tool.description)},
                       {"parameters", std::move(tool.input_schema)}});
  }
  return offered;
}

}  // namespace zept::runtime::execution
