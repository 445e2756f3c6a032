// The stages of a run that follow a model turn, in the form they have until the tool-call stage
// and the reply review are built: an answer without tool calls is the final answer, and a run
// that would need the tool-call stage or the final synthesis fails with a plain "not available
// yet" instead of reporting a success it did not earn.

#include "runtime/execution/run_state.hpp"

namespace zept::runtime::execution {

StageResult<StageNext> run_tool_call_stage(RunState&, models::ModelResponse) {
  return std::unexpected(RunEnd::failed(AppError::plain("not available yet: tool-call stage")));
}

StageResult<StageNext> review_reply(RunState& state, models::ModelResponse answer) {
  state.final_text = answer.content;
  push_assistant_message(state.history, std::move(answer.content), std::nullopt);
  return StageNext::FinalAnswerCheck;
}

StageResult<void> run_final_synthesis(RunState&) {
  return std::unexpected(RunEnd::failed(AppError::plain("not available yet: final synthesis")));
}

}  // namespace zept::runtime::execution
