#pragma once

// The agent run itself: preparation (agent, system prompt, conversation, run row, memories,
// attached and mentioned files, history, tools), then iterations of a model turn followed by the
// tool-call stage or the reply review, then completion; or one of the early ends. Awaited by the
// run command in its own task.

#include "base/error.hpp"
#include "models/runs.hpp"
#include "runtime/execution/run_context.hpp"

namespace zept::runtime::execution {

// The run's final record ("completed"), or the error that ended it.
Result<models::RunRecord> run_agent_loop(RunContext context);

// The title of a conversation a run creates: the input when it has fewer than 51 characters,
// else its first 47 followed by "...".
std::string conversation_title(std::string_view input);

}  // namespace zept::runtime::execution
