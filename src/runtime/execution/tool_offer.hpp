#pragma once

// Which registered tools a run tells the model about. Offering a tool is not permission to run
// it: every call still passes the mode guard and the permission policy.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "models/agents.hpp"

namespace zept::runtime::execution {

// The flags of the run's project that gate the offer, as the run's policy holds them.
struct ProjectToolFlags {
  bool allow_internet = false;
  bool allow_shell = false;
  bool allow_mcp = false;
};

// One {"name", "description", "parameters"} object per offered tool, in listing order. `project`
// is absent for a run outside a project; `agent_tools` is the agent's own list (empty: all).
std::vector<json::Value> tool_definitions_for_model(std::vector<models::ToolInfo> listing,
                                                    const std::optional<ProjectToolFlags>& project,
                                                    const std::vector<std::string>& agent_tools);

}  // namespace zept::runtime::execution
