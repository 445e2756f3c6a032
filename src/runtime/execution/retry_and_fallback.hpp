#pragma once

// What a model turn does when a model call fails: a rate limit or network trouble is retried
// after an exponential back-off, up to three times; anything else, or a fourth failure, moves the
// rest of the iteration to the next of the agent's preferred profiles that the turn has not tried.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/execution/run_state.hpp"

namespace zept::runtime::execution {

// The retries and fallbacks of one model turn. Each profile is tried at most once per turn, so
// that two failing profiles cannot take turns for ever.
class RetryAndFallback {
 public:
  // Starts with the run's own profile and client.
  explicit RetryAndFallback(const RunContext& context);

  const ModelChoice& current() const { return m_current; }

  // After the failed call of `current()`: waits out a back-off and answers to call the same
  // profile again, or records a "model_fallback" and answers to call the next one. Ends the turn
  // with the error when nothing is left to try, and quietly when the run is cancelled.
  StageResult<void> after_failure(RunState& state, const AppError& error);

 private:
  ModelChoice m_current;
  std::vector<std::string> m_used;
  std::uint32_t m_attempt = 0;
};

}  // namespace zept::runtime::execution
