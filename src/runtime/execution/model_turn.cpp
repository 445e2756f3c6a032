// One model turn of a run: the request, the response cache, the streamed call (its retries and
// fallback are in retry_and_fallback.cpp), the answer's events and the text tool calls.

#include <string>

#include "base/log.hpp"
#include "runtime/execution/planning.hpp"
#include "runtime/execution/response_cache.hpp"
#include "runtime/execution/retry_and_fallback.hpp"
#include "runtime/execution/run_state.hpp"
#include "runtime/execution/streaming.hpp"
#include "runtime/execution/text_tool_calls.hpp"

namespace zept::runtime::execution {

namespace {

using models::RunEventType;

// The request of a turn but its messages and tools, which `LentHistory` brings.
providers::ChatRequest build_request(const RunState& state, const models::ModelProfile& profile) {
  return providers::ChatRequest{
      .model = profile.model_id,
      .messages = {},
      .tools = {},
      .system_prompt = state.system_prompt,
      .temperature = state.temperature,
      .max_tokens = state.max_tokens,
      .response_format = std::nullopt,
  };
}

// The run's history and offered tools move into the request for the length of the turn and back
// when the turn ends, whichever way it ends: a long run's history is not copied for each of its
// calls. Nothing reads them from the run during the turn.
class LentHistory {
 public:
  LentHistory(RunState& state, providers::ChatRequest& request)
      : m_state(state), m_request(request) {
    m_request.messages = m_state.history.lend();
    m_request.history_id = m_state.history.id();
    m_request.tools = std::move(m_state.tool_definitions);
  }
  ~LentHistory() {
    m_state.history.give_back(std::move(m_request.messages));
    m_state.tool_definitions = std::move(m_request.tools);
  }
  LentHistory(const LentHistory&) = delete;
  LentHistory& operator=(const LentHistory&) = delete;

 private:
  RunState& m_state;
  providers::ChatRequest& m_request;
};

json::Value model_response_payload(const models::ModelResponse& answer) {
  return json::Value{{"content", answer.content},
                     {"toolCalls", json::to_value(answer.tool_calls)},
                     {"usage", json::Value{{"inputTokens", answer.usage.input_tokens},
                                           {"outputTokens", answer.usage.output_tokens}}}};
}

}  // namespace

StageResult<models::ModelResponse> run_model_turn(RunState& state) {
  auto& context = state.context;
  RetryAndFallback recovery(context);
  models::ModelResponse answer;
  auto request = build_request(state, context.profile);
  const LentHistory lent(state, request);
  for (;;) {
    const auto& working = recovery.current();
    request.model = working.profile.model_id;
    if (auto cached = lookup_cached_response(state.db(), request); cached && *cached) {
      log::info(k_runner_log, "Response cache hit model={}", working.profile.model_id);
      answer = std::move(**cached);
      break;
    }
    std::string shown;
    auto streamed = stream_model_response(request, working.provider, state.events(), context.run_id,
                                          context.cancel_flag, context.timings.stream, &shown);
    if (streamed) {
      // The cache only spares a later call; a failed write costs this one nothing.
      (void)store_cached_response(state.db(), request, *streamed);
      answer = std::move(*streamed);
      break;
    }
    // The text the user saw arrive before the call failed or was stopped is kept with the run,
    // so that the chat can show it again once the view is left or the program has ended.
    if (!shown.empty()) {
      state.record(RunEventType::StreamDelta,
                   json::Value{{"iteration", state.iteration}, {"content", std::move(shown)}});
    }
    if (auto again = recovery.after_failure(state, streamed.error()); !again) {
      return std::unexpected(std::move(again).error());
    }
  }

  state.record(RunEventType::ModelResponse, model_response_payload(answer));
  if (auto plan = parse_plan(answer.content)) {
    state.record(RunEventType::PlanUpdate, models::plan_to_value(*plan));
    state.current_plan = std::move(plan);
  }
  if (answer.tool_calls.empty()) {
    auto extracted = extract_text_tool_calls(answer.content);
    if (!extracted.calls.empty()) {
      log::info(k_runner_log, "Extracted text-based tool calls from LLM response content count={}",
                extracted.calls.size());
      answer.tool_calls = std::move(extracted.calls);
      answer.content = std::move(extracted.cleaned);
    }
  }
  return answer;
}

}  // namespace zept::runtime::execution
