#pragma once

// The few concurrency primitives the program uses: blocking code on plain threads, where every
// wait can also be woken by cancellation.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zept {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds delay) {
  return Clock::now() + delay;
}

// A cancel flag that waits can watch. Shared between the canceller and the cancelled work.
// It may also carry a deadline: from that instant on it counts as cancelled, and every wait that
// watches it wakes there, so that one thread can bound a blocking call in time without a second
// thread to cancel it. Setting the deadline anew moves it.
class CancelToken {
 public:
  void cancel() {
    std::vector<std::function<void()>> wakers;
    {
      std::lock_guard lock(m_mutex);
      m_cancelled.store(true);
      wakers = m_wakers;
    }
    m_changed.notify_all();
    for (auto& wake : wakers)
      wake();
  }
  bool is_cancelled() const {
    if (m_cancelled.load())
      return true;
    const auto until = m_deadline.load();
    return until != k_no_deadline && Clock::now().time_since_epoch().count() >= until;
  }

  void set_deadline(Deadline deadline) { m_deadline.store(deadline.time_since_epoch().count()); }
  // The latest instant a wait that watches the token may sleep to, `deadline` at most.
  Deadline wake_by(Deadline deadline) const {
    const auto until = m_deadline.load();
    if (until == k_no_deadline)
      return deadline;
    return std::min(deadline, Deadline(Clock::duration(until)));
  }

  // Sleeps until the deadline or until cancelled; true when cancelled.
  bool sleep_until(Deadline deadline) {
    std::unique_lock lock(m_mutex);
    // The token's own deadline may move while it sleeps, so each wake looks again.
    while (!is_cancelled() && Clock::now() < deadline)
      m_changed.wait_until(lock, wake_by(deadline));
    return is_cancelled();
  }
  bool sleep_for(std::chrono::milliseconds delay) { return sleep_until(deadline_after(delay)); }

  // Lets other waits (a Oneshot) be woken by cancellation.
  void on_cancel(std::function<void()> wake) {
    std::lock_guard lock(m_mutex);
    m_wakers.push_back(std::move(wake));
    if (m_cancelled.load())
      m_wakers.back()();
  }

 private:
  static constexpr Clock::rep k_no_deadline = Clock::duration::max().count();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_cancelled{false};
  std::atomic<Clock::rep> m_deadline{k_no_deadline};
  std::vector<std::function<void()>> m_wakers;
};

// One value sent once, received once. Dropping the sender without sending closes the channel,
// and the receiver then sees no value.
template <class T>
class Oneshot {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    Sender(Sender&&) noexcept = default;
    // Assigning over a sender closes the channel it held, as dropping it would.
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        m_shared = std::move(other.m_shared);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False when the receiver is gone or the value was already sent.
    bool send(T value) {
      if (!m_shared)
        return false;
      {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->closed)
          return false;
        m_shared->value = std::move(value);
        m_shared->closed = true;
      }
      m_shared->ready.notify_all();
      m_shared.reset();
      return true;
    }

   private:
    void close() {
      if (!m_shared)
        return;
      {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closed = true;
      }
      m_shared->ready.notify_all();
      m_shared.reset();
    }
    std::shared_ptr<Shared> m_shared;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    // Waits for the value; nothing when the sender closed, the deadline passed or the token was
    // cancelled.
    std::optional<T> wait(CancelToken* cancel = nullptr,
                          std::optional<Deadline> deadline = std::nullopt) {
      if (cancel != nullptr) {
        std::weak_ptr<Shared> weak = m_shared;
        cancel->on_cancel([weak] {
          if (auto shared = weak.lock()) {
            // Taking the lock first means that the wait is either before its check of the flag
            // or already asleep, so the notification cannot be lost.
            { std::lock_guard lock(shared->mutex); }
            shared->ready.notify_all();
          }
        });
      }
      std::unique_lock lock(m_shared->mutex);
      auto done = [&] { return m_shared->closed || (cancel != nullptr && cancel->is_cancelled()); };
      const Deadline until = deadline.value_or(Deadline::max());
      // A token's deadline may move while it waits, so each wake looks again.
      while (!done() && Clock::now() < until) {
        const Deadline wake = cancel != nullptr ? cancel->wake_by(until) : until;
        if (wake == Deadline::max()) {
          m_shared->ready.wait(lock);
        } else {
          m_shared->ready.wait_until(lock, wake);
        }
      }
      if (!m_shared->value)
        return std::nullopt;
      auto value = std::move(m_shared->value);
      m_shared->value.reset();
      return value;
    }

   private:
    std::shared_ptr<Shared> m_shared;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

// Runs work on a detached thread of its own.
inline void spawn_task(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace zept
