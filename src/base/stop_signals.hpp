#pragma once

// The signals that ask a long-running program to stop (SIGINT, SIGTERM). While an object of this
// class lives, they no longer end the process by their default action, whichever thread they
// reach (threads that libraries start have masks of their own, so blocking the signals in our
// threads is not enough); `wait` returns the first of them instead, so that the program can stop
// in order.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>

namespace zept {

class StopSignals {
 public:
  // Installs a handler for each signal. One object at a time per process.
  explicit StopSignals(std::initializer_list<int> signals);
  // Restores the default action.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until one of the signals arrives (returns its number) or `release` is called
  // (returns 0).
  int wait();
  void release();

 private:
  int m_signals[8] = {};
  int m_count = 0;
};

// The bound on an orderly stop. Once a stop has begun, the program ends within the grace period
// whatever a command or a tool is still doing (a library call that does not return, a peer that
// does not answer): after it, the final steps run (they end the processes the program started)
// and the process exits with `exit_code`, `last_words` on standard error when not empty. An
// orderly stop that finishes sooner simply exits as usual. Only the first call counts.
inline constexpr std::chrono::seconds k_stop_grace{10};
void set_final_steps(std::function<void()> steps);
void arm_stop_deadline(std::chrono::milliseconds grace, int exit_code, std::string last_words = {});

}  // namespace zept
