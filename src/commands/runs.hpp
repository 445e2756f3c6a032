#pragma once

// The run commands: an agent run from its start to its stored end, and the estimate of what a
// run would send to the model.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "events/sink.hpp"
#include "models/agents.hpp"
#include "models/profiles.hpp"
#include "models/runs.hpp"
#include "runtime/execution/run_context.hpp"

namespace zept::app {
class AppState;
}

namespace zept::commands::runs {

// Runs one agent run (`runtime::execution::start_run`) with what the state lends it, and answers
// when it has ended: its completed record, or the error that ended it.
Result<models::RunRecord> start_agent_run(app::AppState& state, models::StartRunRequest request);

// The channels through which a run asks the user. Without a state the reply channel is closed
// at once; the event goes out either way.
runtime::execution::PermissionCallback make_permission_callback(
    app::AppState* state, std::shared_ptr<events::EventSink> events);
runtime::execution::QuestionCallback make_question_callback(
    app::AppState* state, std::shared_ptr<events::EventSink> events);

// The clocks of the runs this process starts (deadlines of model calls and back-off); tests
// shorten them.
void set_run_timings(const runtime::execution::RunTimings& timings);
runtime::execution::RunTimings run_timings();

// How full the next request would be, piece by piece. Every lookup that fails counts as absent,
// so it always answers.
models::ContextBreakdown get_context_breakdown(
    app::AppState& state, const std::optional<std::string>& project_id,
    const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& model_profile_id, const std::optional<std::string>& input,
    const std::optional<std::vector<std::string>>& context_paths);

}  // namespace zept::commands::runs
