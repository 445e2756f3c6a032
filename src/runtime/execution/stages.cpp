// The stages of a run that follow a model turn, over the run's working state: the tool calls of
// an answer, the review of an answer without them, and the last resort for a run that ends
// without a usable answer.

#include "runtime/execution/interventions.hpp"
#include "runtime/execution/run_state.hpp"
#include "runtime/execution/streaming.hpp"
#include "runtime/execution/tool_stage.hpp"

namespace zept::runtime::execution {

// Lends the run's callbacks, tools and policy to `run_tool_calls` and translates its end into the
// loop's next step. Progress, history and row are passed from the state itself, so what one turn's
// calls leave there is seen by the next turn.
StageResult<StageNext> run_tool_call_stage(RunState& state, models::ModelResponse answer) {
  const auto& context = state.context;
  const UserPrompts prompts{
      .ask_permission = context.permission_callback,
      .forget_permission = context.forget_permission,
      .ask_question = context.question_callback,
      .forget_question = context.forget_question,
      .no_one_to_ask = context.no_one_to_ask,
  };
  // Holds addresses of `prompts` and of parts of the state, so it is valid only during this call.
  // A request without a mode runs as Ask, and without a project there is no root path.
  const ToolStageRun run{
      .run_id = context.run_id,
      .model_id = context.profile.model_id,
      .mode = state.mode(),
      .project_root = context.project
                          ? std::optional<std::filesystem::path>(context.project->directory_path)
                          : std::nullopt,
      .policy = &context.policy,
      .tools = &context.tools,
      .cancel = context.cancel_flag,
      .db = &state.db(),
      .record = [&state](models::RunEventType type,
                         json::Value payload) { state.record(type, std::move(payload)); },
      .prompts = &prompts,
  };
  auto end = run_tool_calls(run, state.tool_progress, state.history, state.run_record,
                            state.iteration, answer);
  // A status that cannot be stored around a confirmation fails the run with the storage error.
  if (!end)
    return std::unexpected(RunEnd::failed(std::move(end).error()));
  switch (*end) {
    case StageEnd::NextIteration:
      return StageNext::NextIteration;
    case StageEnd::StagnationLimit:
      return StageNext::FinalAnswerCheck;
    case StageEnd::Cancelled:
      break;
  }
  // Only the cancelled case leaves the switch and arrives here; the loop then stores the cancel
  // and records its event.
  return std::unexpected(RunEnd::cancelled());
}

StageResult<StageNext> review_reply(RunState& state, models::ModelResponse answer) {
  const ReplyContext context{
      .input = state.context.request.input,
      .mode = state.mode(),
      .iteration = state.iteration,
      .deliverables_written = state.tool_progress.deliverables_written,
      .action_titles = &state.tool_progress.action_titles,
      .call_history = &state.tool_progress.call_history,
  };
  // Noted now but stored only for an accepted answer, so a nudged one leaves no mark on the state.
  const bool cut = answer.finish_reason == k_stalled_finish_reason;
  const auto verdict = review_candidate_answer(
      state.context.run_id, std::move(answer.content), context, state.max_iterations,
      state.follow_through_count, state.history, state.final_text);
  // The review has sent the model back to work, so the loop goes on without a final text check.
  if (verdict == ReplyVerdict::Nudged)
    return StageNext::NextIteration;
  // Assigned for true and false alike, so the flag describes the text just accepted.
  state.final_text_cut = cut;
  return StageNext::FinalAnswerCheck;
}

StageResult<void> run_final_synthesis(RunState& state) {
  const auto& context = state.context;
  const SynthesisSetup synthesis{
      .run_id = context.run_id,
      .model = context.profile.model_id,
      .system_prompt = state.system_prompt,
      .cancel = context.cancel_flag.get(),
      .call =
          [&state](providers::ChatRequest request) {
            // Taken again from the captured state, hiding the outer reference, so the lambda needs
            // only `state`. The call streams to the same sink and under the same cancel flag as
            // the run.
            const auto& context = state.context;
            return stream_model_response(std::move(request), context.provider, state.events(),
                                         context.run_id, context.cancel_flag,
                                         context.timings.stream);
          },
  };
  // False is reported as a cancel, the only early end this stage has.
  if (!settle_final_text(state.final_text, state.history, synthesis)) {
    return std::unexpected(RunEnd::cancelled());
  }
  return {};
}

}  // namespace zept::runtime::execution
