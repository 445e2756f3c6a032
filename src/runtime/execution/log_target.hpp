#pragma once

// The log target of the run loop. Every step of a run logs under it, the tool-call stage and the
// interventions included, so that one directive shows or hides the whole run.

#include <string_view>

namespace zept::runtime::execution {

inline constexpr std::string_view k_runner_log = "zept_lib::runtime::execution::runner";

}  // namespace zept::runtime::execution
