#pragma once

// How a run of the application asks its user: a confirmation or a question is registered in the
// application state under its request id, where `confirm_permission` and `submit_user_answer`
// find its reply channel, and shown to the front end as "permission:request" or "run:question".

#include "app/state.hpp"
#include "events/sink.hpp"
#include "runtime/execution/tool_stage.hpp"

namespace zept::commands {

// `events` may be null (nothing is shown, the request still waits for its answer).
runtime::execution::UserPrompts user_prompts_for(app::AppState& state, events::EventSink* events);

}  // namespace zept::commands
