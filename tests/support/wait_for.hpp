#pragma once

// Polls a condition that another thread or process makes true, up to a generous deadline: a
// test on a loaded machine waits as long as it must, and one whose condition never comes true
// fails with a message instead of hanging until ctest's time-out.

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace zept::testing_support {

inline constexpr std::chrono::seconds k_generous_deadline{120};

// True once `condition()` holds; false when the deadline passed first.
template <class Condition>
bool wait_for(Condition&& condition, std::chrono::milliseconds deadline = k_generous_deadline,
              std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// The same where a failed wait cannot stop the caller (a constructor, a helper that benchmarks
// share and that knows no test framework): it throws, naming what did not happen, which fails
// the test that reached it.
template <class Condition>
void wait_or_throw(Condition&& condition, std::string_view what,
                   std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  if (!wait_for(std::forward<Condition>(condition), k_generous_deadline, step)) {
    throw std::runtime_error(std::string(what) + " did not happen within " +
                             std::to_string(k_generous_deadline.count()) + " s");
  }
}

}  // namespace zept::testing_support
