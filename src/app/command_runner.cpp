/*
 * Queues work for a single command thread and starts a detached thread per task. One mutex guards
 * the queue, the stop flag and the count of running tasks; the destructor raises the flag, joins
 * the command thread, then waits for the count to reach zero.
 */
#include "app/command_runner.hpp"

#include <pthread.h>

#include <utility>

namespace zept::app {

CommandRunner::CommandRunner() : m_command_thread([this] { command_loop(); }) {
  pthread_setname_np(m_command_thread.native_handle(), "zept-commands");
}

CommandRunner::~CommandRunner() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_queued.notify_all();
  m_command_thread.join();
  std::unique_lock lock(m_mutex);
  m_task_ended.wait(lock, [&] { return m_running_tasks == 0; });
}

void CommandRunner::run_in_order(Work work) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
  }
  m_queued.notify_one();
}

void CommandRunner::run_as_task(Work work) {
  {
    std::lock_guard lock(m_mutex);
    // Counted before the thread exists, so a destructor that starts right afterwards already waits
    // for it.
    ++m_running_tasks;
  }
  std::thread([this, work = std::move(work)]() mutable {
    {
      // This scope destroys the work and its captures before the count drops, while a destructor
      // would still be waiting.
      Work running = std::move(work);
      running();
    }
    // The count drops under the lock, so the destructor cannot return between the drop and the
    // notification, while this thread still touches the runner.
    std::lock_guard lock(m_mutex);
    --m_running_tasks;
    m_task_ended.notify_all();
  }).detach();
}

void CommandRunner::command_loop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_queued.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
    // Stopping alone does not end the loop: work queued earlier still runs first.
    if (m_queue.empty())
      return;
    {
      Work work = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      work();
    }
    lock.lock();
  }
}

}  // namespace zept::app
