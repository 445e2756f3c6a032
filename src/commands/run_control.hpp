#pragma once

// The runs as the front end sees and steers them: the history, the events of one run, the run
// still going in a conversation or project, cancelling, and answering what a run waits for.

#include <optional>
#include <string>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/runs.hpp"

namespace zept::commands {

// Seconds without an update after which an unfinished run that no task executes counts as
// abandoned.
inline constexpr long long k_stale_run_seconds = 6;
inline constexpr std::string_view k_stale_run_text =
    "Execution interrupted or terminated unexpectedly.";

// The newest unfinished run of the conversation (when given), else of the project (when given),
// else of all. A run that no task executes, neither here nor in another process that still runs,
// and that has not been updated for 6 s is stored as failed and not reported.
Result<std::optional<models::RunRecord>> get_active_run(
    app::AppState& state, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& project_id);
// True when the run was active; its flag is now set, and every wait of the run wakes.
bool cancel_agent_run(app::AppState& state, const std::string& run_id);
// True when a tool call waited for this request; it receives the decision.
bool confirm_permission(app::AppState& state, const std::string& request_id, bool allow);

}  // namespace zept::commands
