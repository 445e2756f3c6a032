#include "runtime/execution/tool_offer.hpp"

#include <algorithm>
#include <string_view>

#include "models/builtin_tools.hpp"

namespace zept::runtime::execution {

namespace {

std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

using models::builtin_tools::BuiltinTool;
using models::builtin_tools::Offer;
using models::builtin_tools::ProjectSwitch;

// Whether the project's switch hides the tool. The shell is not hidden by its switch: a closed
// project offers it to an agent that lists every tool, and the policy refuses its calls.
bool hidden_by_project(const BuiltinTool* tool, const ProjectToolFlags& project) {
  if (!tool)
    return false;
  return (tool->project_switch == ProjectSwitch::Internet && !project.allow_internet) ||
         (tool->project_switch == ProjectSwitch::Mcp && !project.allow_mcp);
}

// Whether the model is told about the tool whatever the agent's own list says.
bool offered_unlisted(const BuiltinTool* tool, const std::optional<ProjectToolFlags>& project) {
  if (!tool)
    return false;
  return tool->offer == Offer::Always ||
         (tool->offer == Offer::WhenListedOrShellAllowed && project && project->allow_shell);
}

}  // namespace

std::vector<json::Value> tool_definitions_for_model(std::vector<models::ToolInfo> listing,
                                                    const std::optional<ProjectToolFlags>& project,
                                                    const std::vector<std::string>& agent_tools) {
  std::vector<json::Value> offered;
  for (auto& tool : listing) {
    const BuiltinTool* facts = models::builtin_tools::find(tool.name);
    if (project && hidden_by_project(facts, *project))
      continue;
    const std::string normalized = underscored(tool.name);
    const bool offer =
        agent_tools.empty() ||
        std::find(agent_tools.begin(), agent_tools.end(), tool.name) != agent_tools.end() ||
        std::find(agent_tools.begin(), agent_tools.end(), normalized) != agent_tools.end() ||
        offered_unlisted(facts, project);
    if (!offer)
      continue;
    offered.push_back({{"name", std::move(tool.name)},
                       {"description", std::move(tool.description)},
                       {"parameters", std::move(tool.input_schema)}});
  }
  return offered;
}

}  // namespace zept::runtime::execution
