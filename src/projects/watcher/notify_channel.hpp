#pragma once

// The bounded channel between a watcher's notification thread and its task. Items carry no data:
// each only says that something changed, so the channel is a count with a limit. A send blocks
// while the channel is full, which holds the notification thread back while the task is busy;
// shutting the channel down wakes every wait on both sides.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "base/sync.hpp"

namespace zept::runtime::watcher {

class NotifyChannel {
 public:
  explicit NotifyChannel(std::size_t capacity) : m_capacity(capacity) {}

  // Adds one item, waiting while the channel is full; false once it is shut down.
  bool send() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_shut_down || m_pending < m_capacity; });
    if (m_shut_down)
      return false;
    ++m_pending;
    m_changed.notify_all();
    return true;
  }

  enum class Woken { Item, Deadline, ShutDown };

  // Takes one item, waiting until one comes, the deadline (when given) passes or the channel is
  // shut down. Shutting down wins over items still waiting.
  Woken receive(std::optional<Deadline> deadline) {
    std::unique_lock lock(m_mutex);
    const auto ready = [&] { return m_shut_down || m_pending > 0; };
    if (deadline) {
      if (!m_changed.wait_until(lock, *deadline, ready))
        return Woken::Deadline;
    } else {
      m_changed.wait(lock, ready);
    }
    if (m_shut_down)
      return Woken::ShutDown;
    --m_pending;
    m_changed.notify_all();
    return Woken::Item;
  }

  void shut_down() {
    {
      std::lock_guard lock(m_mutex);
      m_shut_down = true;
    }
    m_changed.notify_all();
  }

 private:
  const std::size_t m_capacity;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_pending = 0;
  bool m_shut_down = false;
};

}  // namespace zept::runtime::watcher
