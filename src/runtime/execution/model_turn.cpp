// One model turn of a run: the request, the response cache, the streamed call, retries with
// back-off for rate limits and network trouble, and the fallback to another of the agent's
// preferred profiles for the rest of the iteration.

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "providers/clients.hpp"
#include "providers/resolution.hpp"
#include "runtime/execution/error_classes.hpp"
#include "runtime/execution/planning.hpp"
#include "runtime/execution/response_cache.hpp"
#include "runtime/execution/run_state.hpp"
#include "runtime/execution/streaming.hpp"
#include "runtime/execution/text_tool_calls.hpp"
#include "security/keychain.hpp"
#include "storage/db/agents.hpp"

namespace zept::runtime::execution {

namespace {

using models::RunEventType;

constexpr std::uint32_t k_max_retries = 3;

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

// 0 to 199 ms, from the milliseconds of the current UTC time.
std::chrono::milliseconds backoff_jitter() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1));
  return std::chrono::milliseconds((nanos.count() / 1'000'000) % 200);
}

std::chrono::milliseconds backoff_delay(const RunTimings& timings, std::uint32_t attempt) {
  auto delay = timings.backoff_base;
  for (std::uint32_t i = 1; i < attempt && delay < timings.backoff_cap; ++i) delay *= 2;
  return std::min(delay, timings.backoff_cap) + backoff_jitter();
}

// The run's history and offered tools move into the request for the length of the turn and back
// when the turn ends, whichever way it ends: a long run's history is not copied for each of its
// calls. Nothing reads them from the run during the turn.
class LentHistory {
 public:
  LentHistory(RunState& state, providers::ChatRequest& request)
      : m_state(state), m_request(request) {
    m_request.messages = std::move(m_state.history.messages);
    m_request.tools = std::move(m_state.tool_definitions);
  }
  ~LentHistory() {
    m_state.history.messages = std::move(m_request.messages);
    m_state.tool_definitions = std::move(m_request.tools);
  }
  LentHistory(const LentHistory&) = delete;
  LentHistory& operator=(const LentHistory&) = delete;

 private:
  RunState& m_state;
  providers::ChatRequest& m_request;
};

struct Working {
  models::ModelProfile profile;
  std::shared_ptr<providers::LlmProvider> provider;
};

// The next profile to try after a failure, with a client of its own and a credential store of
// its own. Each profile is tried at most once per turn, so that two failing profiles cannot take
// turns for ever.
std::optional<Working> fallback_candidate(RunState& state, const std::vector<std::string>& used) {
  auto agent = storage::db::agents::get_agent(state.db(), state.context.request.agent_id);
  if (!agent || !*agent) return std::nullopt;
  const auto& preferences = (*agent)->model_preferences;
  auto candidate = std::find_if(preferences.begin(), preferences.end(), [&](const auto& id) {
    return std::find(used.begin(), used.end(), id) == used.end();
  });
  if (candidate == preferences.end()) return std::nullopt;
  security::Keychain keychain;
  keychain.attach_database(state.context.db);
  auto resolved = providers::resolve_provider(state.db(), keychain, *candidate);
  if (!resolved) return std::nullopt;
  auto client = providers::build_client(*resolved);
  if (!client) return std::nullopt;
  return Working{.profile = resolved->profile, .provider = std::move(*client)};
}

json::Value model_response_payload(const models::ModelResponse& answer) {
  return json::Value{{"content", answer.content},
                     {"toolCalls", json::to_value(answer.tool_calls)},
                     {"usage", json::Value{{"inputTokens", answer.usage.input_tokens},
                                           {"outputTokens", answer.usage.output_tokens}}}};
}

}  // namespace

StageResult<models::ModelResponse> run_model_turn(RunState& state) {
  auto& context = state.context;
  Working working{.profile = context.profile, .provider = context.provider};
  std::vector<std::string> used{context.profile.id};
  std::uint32_t attempt = 0;
  models::ModelResponse answer;
  auto request = build_request(state, working.profile);
  const LentHistory lent(state, request);
  for (;;) {
    request.model = working.profile.model_id;
    if (auto cached = lookup_cached_response(state.db(), request); cached && *cached) {
      log::info(k_runner_log, "Response cache hit model={}", working.profile.model_id);
      answer = std::move(**cached);
      break;
    }
    auto streamed = stream_model_response(request, working.provider, state.events(),
                                          context.run_id, context.cancel_flag,
                                          context.timings.stream);
    if (streamed) {
      (void)store_cached_response(state.db(), request, *streamed);
      answer = std::move(*streamed);
      break;
    }
    const AppError error = std::move(streamed).error();
    if (context.cancel_flag && context.cancel_flag->is_cancelled()) {
      return std::unexpected(RunEnd::cancelled_quietly());
    }
    const auto error_class = classify_provider_error(error);
    log::warn(k_runner_log,
              "Model request encountered error run_id={} model={} error={} classification={}",
              context.run_id, working.profile.model_id, error.display(),
              provider_error_class_name(error_class));
    const bool retryable = error_class == ProviderErrorClass::RateLimited ||
                           error_class == ProviderErrorClass::TransientNetwork;
    if (retryable && attempt < k_max_retries) {
      ++attempt;
      const auto delay = backoff_delay(context.timings, attempt);
      log::info(k_runner_log, "Retrying request after exponential backoff attempt={} delay_ms={}",
                attempt, delay.count());
      state.record(RunEventType::RetryAttempt,
                   json::Value{{"attempt", attempt},
                               {"delayMs", delay.count()},
                               {"maxRetries", k_max_retries},
                               {"reason", error.display()}});
      if (context.cancel_flag->sleep_for(delay)) {
        return std::unexpected(RunEnd::cancelled_quietly());
      }
      continue;
    }
    auto next = fallback_candidate(state, used);
    if (!next) return std::unexpected(RunEnd::failed(error));
    log::info(k_runner_log, "Attempting automatic secondary model fallback from_model={} to_profile={}",
              working.profile.model_id, next->profile.id);
    state.record(RunEventType::ModelFallback,
                 json::Value{{"fromModel", working.profile.model_id},
                             {"reason", error.display()},
                             {"toModel", next->profile.model_id},
                             {"toProfileId", next->profile.id}});
    used.push_back(next->profile.id);
    working = std::move(*next);
    attempt = 0;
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
