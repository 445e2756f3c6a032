/*
 * Turns a failed model call into either a success, which tells the caller to call current() again,
 * or a RunEnd that stops the turn. Cancellation is checked first, then the error's class decides
 * between a wait on the same profile and a switch to another. The retry counter belongs to the
 * current profile, while the list of used profiles grows over the whole turn, so each turn needs
 * its own object.
 */
#include "runtime/execution/retry_and_fallback.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/log.hpp"
#include "runtime/execution/error_classes.hpp"

namespace zept::runtime::execution {

namespace {

using models::RunEventType;

constexpr std::uint32_t k_max_retries = 3;

// 0 to 199 ms, from the milliseconds of the current UTC time.
std::chrono::milliseconds backoff_jitter() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The remainder keeps only the part below one second: at 0.734 s past a second, 734 % 200 gives
  // 134 ms.
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch % std::chrono::seconds(1));
  return std::chrono::milliseconds((nanos.count() / 1'000'000) % 200);
}

// Attempts count from 1, so the first retry waits the undoubled base: 1000, 2000 and 4000 ms with
// the default timings. Doubling stops once the cap is reached, and the minimum trims an overshoot:
// a base of 3000 gives 3000, 6000, then 8000 instead of 12000. Jitter is added after the cap, so a
// wait can exceed it by up to 199 ms.
std::chrono::milliseconds backoff_delay(const RunTimings& timings, std::uint32_t attempt) {
  auto delay = timings.backoff_base;
  for (std::uint32_t i = 1; i < attempt && delay < timings.backoff_cap; ++i) delay *= 2;
  return std::min(delay, timings.backoff_cap) + backoff_jitter();
}

// The first of the agent's preferred profiles that the turn has not tried, resolved by the run's
// own resolver. None when all were tried or that one does not resolve.
std::optional<ModelChoice> fallback_candidate(const RunContext& context,
                                              const std::vector<std::string>& used) {
  if (!context.resolve_profile) return std::nullopt;
  const auto& preferences = context.agent.model_preferences;
  auto candidate = std::find_if(preferences.begin(), preferences.end(), [&](const auto& id) {
    return std::find(used.begin(), used.end(), id) == used.end();
  });
  if (candidate == preferences.end()) return std::nullopt;
  auto resolved = context.resolve_profile(*candidate);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

}  // namespace

// The run's own profile counts as used from the start, so a fallback never picks it again even
// when the agent's preferences list it.
RetryAndFallback::RetryAndFallback(const RunContext& context)
    : m_current{.profile = context.profile, .provider = context.provider},
      m_used{context.profile.id} {}

StageResult<void> RetryAndFallback::after_failure(RunState& state, const AppError& error) {
  auto& context = state.context;
  if (context.cancel_flag && context.cancel_flag->is_cancelled()) {
    return std::unexpected(RunEnd::cancelled_quietly());
  }
  const auto error_class = classify_provider_error(error);
  log::warn(k_runner_log,
            "Model request encountered error run_id={} model={} error={} classification={}",
            context.run_id, m_current.profile.model_id, error.display(),
            provider_error_class_name(error_class));
  const bool retryable = error_class == ProviderErrorClass::RateLimited ||
                         error_class == ProviderErrorClass::TransientNetwork;
  // The counter runs from 0 to 3, so one profile gets at most four calls: the first and three
  // retries.
  if (retryable && m_attempt < k_max_retries) {
    ++m_attempt;
    const auto delay = backoff_delay(context.timings, m_attempt);
    log::info(k_runner_log, "Retrying request after exponential backoff attempt={} delay_ms={}",
              m_attempt, delay.count());
    state.record(RunEventType::RetryAttempt, json::Value{{"attempt", m_attempt},
                                                         {"delayMs", delay.count()},
                                                         {"maxRetries", k_max_retries},
                                                         {"reason", error.display()}});
    // A true result means the run was cancelled during the wait, so no further call is made.
    if (context.cancel_flag->sleep_for(delay)) {
      return std::unexpected(RunEnd::cancelled_quietly());
    }
    return {};
  }
  auto next = fallback_candidate(context, m_used);
  if (!next) return std::unexpected(RunEnd::failed(error));
  log::info(k_runner_log,
            "Attempting automatic secondary model fallback from_model={} to_profile={}",
            m_current.profile.model_id, next->profile.id);
  // Recorded before m_current is replaced, because the event names the model being left.
  state.record(RunEventType::ModelFallback, json::Value{{"fromModel", m_current.profile.model_id},
                                                        {"reason", error.display()},
                                                        {"toModel", next->profile.model_id},
                                                        {"toProfileId", next->profile.id}});
  m_used.push_back(next->profile.id);
  m_current = std::move(*next);
  // The new profile starts with its full number of retries.
  m_attempt = 0;
  return {};
}

}  // namespace zept::runtime::execution
