#pragma once

// Where commands run. Thread commands run one at a time, in the order in which they arrive, on
// one command thread of their own (never on the window's thread, so that a slow command cannot
// freeze the window). Task commands each run on a task thread, any number at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zept::app {

class CommandRunner {
 public:
  using Work = std::move_only_function<void()>;

  CommandRunner();
  // Runs what is queued, then waits for the tasks still running.
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void run_in_order(Work work);
  void run_as_task(Work work);

 private:
  void command_loop();

  std::mutex m_mutex;
  std::condition_variable m_queued;
  std::condition_variable m_task_ended;
  std::deque<Work> m_queue;
  std::size_t m_running_tasks = 0;
  bool m_stopping = false;
  std::thread m_command_thread;
};

}  // namespace zept::app
