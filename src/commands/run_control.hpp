#pragma once

// The commands that steer a run from outside: cancelling it and answering what it waits for.

#include <string>

#include "app/state.hpp"

namespace zept::commands {

// True when the run was active; its flag is now set, and every wait of the run wakes.
bool cancel_agent_run(app::AppState& state, const std::string& run_id);
// True when a tool call waited for this request; it receives the decision.
bool confirm_permission(app::AppState& state, const std::string& request_id, bool allow);

}  // namespace zept::commands
