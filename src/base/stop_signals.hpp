#pragma once

// The signals that ask a long-running program to stop (SIGINT, SIGTERM). While an object of this
// class lives, they no longer end the process by their default action, whichever thread they
// reach (threads that libraries start have masks of their own, so blocking the signals in our
// threads is not enough); `wait` returns the first of them instead, so that the program can stop
// in order.

#include <initializer_list>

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

}  // namespace zept
