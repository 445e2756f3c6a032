#pragma once

// The working state of one agent run, shared by the stages of the run loop: preparation, the
// model turn, the tool-call stage, the reply review with the final answer check, and completion.
// Every stage works on the one `RunState` of its run, in the run's task.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "models/model_answer.hpp"
#include "models/runs.hpp"
#include "runtime/execution/log_target.hpp"
#include "runtime/execution/messages.hpp"
#include "runtime/execution/run_context.hpp"
#include "runtime/execution/tool_stage.hpp"

namespace zept::runtime::execution {

struct RunState {
  explicit RunState(RunContext context) : context(std::move(context)) {}

  RunContext context;

  Timestamp started_at{};
  models::RunRecord run_record;
  std::string system_prompt;
  MessageHistory history;
  std::vector<json::Value> tool_definitions;
  std::string conversation_id;
  std::optional<std::string> conversation_project_id;
  std::atomic<std::int64_t> sequence{0};
  std::uint32_t iterations_done = 0;
  std::uint32_t max_iterations = 30;
  std::uint32_t iteration = 0;
  // Fixed when the run starts and kept across a fallback.
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;

  std::string final_text;
  // Set when `final_text` is a streamed answer that ended because the model server fell silent
  // (finish reason "timeout"): the answer is told as cut short.
  bool final_text_cut = false;
  std::optional<models::Plan> current_plan;
  // The tool calls made so far: their titles, history and step records, the repetitions
  // noticed, the failing turns in a row and the deliverables written.
  ToolProgress tool_progress;
  std::uint32_t follow_through_count = 0;

  events::EventSink* events() const { return context.app.get(); }
  storage::db::Database& db() const { return *context.db; }
  models::AgentMode mode() const {
    return context.request.agent_mode.value_or(models::AgentMode::Ask);
  }
  // Stores the event and emits it as "run:event"; never fails.
  models::RunEvent record(models::RunEventType type, json::Value payload);
};

// How a run ends when it does not complete.
struct RunEnd {
  enum class How {
    // Stored "failed" with the error's text, an "error" event with it; the result is the error.
    Failed,
    // Stored "cancelled", an "error" event {"message": "cancelled"}; the result is `Cancelled`.
    Cancelled,
    // Stored "cancelled" without an event (a model call that ended by the cancel).
    CancelledQuietly,
  };
  How how = How::Failed;
  AppError error = AppError::cancelled();

  static RunEnd failed(AppError error) { return {How::Failed, std::move(error)}; }
  static RunEnd cancelled() { return {How::Cancelled, AppError::cancelled()}; }
  static RunEnd cancelled_quietly() { return {How::CancelledQuietly, AppError::cancelled()}; }
};

// Where the loop goes after a stage.
enum class StageNext {
  NextIteration,
  // The final answer check; `final_text` holds the candidate.
  FinalAnswerCheck,
};

template <class T>
using StageResult = std::expected<T, RunEnd>;

// One model turn of the iteration `state.iteration`: the request, the cache, the stream, the
// retries and the fallback, the "model_response" and "plan_update" events and the text tool
// calls. The answer carries the calls the stages act on.
StageResult<models::ModelResponse> run_model_turn(RunState& state);

// The stages that follow a model turn:
// - an answer with tool calls: the calls run one after another and their results join the
//   conversation; then the next iteration, or the final answer check at the stagnation limit;
StageResult<StageNext> run_tool_call_stage(RunState& state, models::ModelResponse answer);
// - an answer without tool calls: accepted as the final text, or answered with a corrective
//   notice and sent back to work;
StageResult<StageNext> review_reply(RunState& state, models::ModelResponse answer);
// - a final text that is not usable (empty, or an unclosed thought): an earlier assistant text
//   of the run, else one last model call without tools, else the fixed fallback answer. Sets
//   `final_text`.
StageResult<void> run_final_synthesis(RunState& state);

// The normal end: plan files, the final text, the completed row, "final_response", the
// messages, the interaction memory and the project sync.
Result<models::RunRecord> complete_run(RunState& state);

// Stores and records an early end as `end` says, and returns its error.
AppError end_run(RunState& state, const RunEnd& end);

}  // namespace zept::runtime::execution
