#include "base/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "base/log.hpp"

namespace zept {

namespace {

// The handler may only do what is safe in a signal handler: it writes the signal's number into a
// pipe, which `wait` reads.
int g_pipe[2] = {-1, -1};

void on_signal(int number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::initializer_list<int> signals) {
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC) != 0)
    g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : signals) {
    if (m_count == static_cast<int>(sizeof m_signals / sizeof m_signals[0]))
      break;
    m_signals[m_count++] = number;
    ::sigaction(number, &action, nullptr);
  }
  // A signal that a thread blocks is taken by another thread that does not; make sure this one
  // does not block them.
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < m_count; ++i)
    sigaddset(&set, m_signals[i]);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < m_count; ++i)
    ::signal(m_signals[i], SIG_DFL);
}

int StopSignals::wait() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = ::read(g_pipe[0], &byte, 1);
    if (got == 1)
      return byte;
    if (got < 0 && errno == EINTR)
      continue;
    return 0;
  }
}

void StopSignals::release() {
  on_signal(0);
}

namespace {

std::mutex g_final_mutex;
std::function<void()>& final_steps() {
  // Never destroyed: the deadline may fire while the program's statics go.
  static auto* steps = new std::function<void()>();
  return *steps;
}

}  // namespace

void set_final_steps(std::function<void()> steps) {
  std::lock_guard lock(g_final_mutex);
  final_steps() = std::move(steps);
}

void arm_stop_deadline(std::chrono::milliseconds grace, int exit_code, std::string last_words) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true))
    return;
  std::thread([grace, exit_code, last_words = std::move(last_words)] {
    std::this_thread::sleep_for(grace);
    log::warn("zept_lib::stop", "the stop's grace period ended with work still running; exiting");
    std::function<void()> steps;
    {
      std::lock_guard lock(g_final_mutex);
      steps = final_steps();
    }
    if (steps)
      steps();
    if (!last_words.empty())
      std::fprintf(stderr, "%s\n", last_words.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: the threads still at work hold what they would wait for.
    ::_exit(exit_code);
  }).detach();
}

}  // namespace zept
