#pragma once

// The part of a run's mode that concerns tools: a call the mode forbids is not executed, and the
// refusal text goes back to the model in place of the tool's result. The texts name the mode and
// say what to do instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "models/enums.hpp"

namespace zept::runtime {

// `tool` is compared exactly as passed (the run loop passes it with "." replaced by "_");
// `project_root` is set for a run of a project. Nothing when the call may proceed.
std::optional<std::string> check_tool_mode(
    std::optional<models::AgentMode> mode, std::string_view tool, const json::Value& arguments,
    const std::optional<std::filesystem::path>& project_root);

}  // namespace zept::runtime
