#include "base/helper_threads.hpp"

#include <chrono>
#include <deque>
#include <thread>
#include <utility>

namespace zept {

namespace {

// Idle threads kept at most, and how long one waits for work before it ends.
constexpr std::size_t k_kept_idle = 8;
constexpr std::chrono::seconds k_idle_life{30};

struct Pool {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
};

// Never destroyed: kept threads may still wait on it while the program's statics go.
Pool& pool() {
  static auto* kept = new Pool();
  return *kept;
}

void serve(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    while (!pool.queue.empty()) {
      auto work = std::move(pool.queue.front());
      pool.queue.pop_front();
      lock.unlock();
      work();
      // Destroyed before the lock is taken again: what the work holds goes with it.
      work = nullptr;
      lock.lock();
    }
    if (pool.idle >= k_kept_idle)
      return;
    ++pool.idle;
    const bool came =
        pool.work_came.wait_for(lock, k_idle_life, [&] { return !pool.queue.empty(); });
    --pool.idle;
    if (!came)
      return;
  }
}

}  // namespace

void HelperJob::wait() {
  if (!m_done)
    return;
  std::unique_lock lock(m_done->mutex);
  m_done->changed.wait(lock, [&] { return m_done->done; });
}

HelperJob run_on_helper_thread(std::function<void()> work) {
  HelperJob job;
  job.m_done = std::make_shared<HelperJob::Done>();
  auto piece = [done = job.m_done, work = std::move(work)]() mutable {
    work();
    work = nullptr;
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->changed.notify_all();
  };
  Pool& kept = pool();
  bool start_one = false;
  {
    std::lock_guard lock(kept.mutex);
    kept.queue.push_back(std::move(piece));
    // Every idle thread is spoken for by a piece already waiting: one more is started.
    start_one = kept.idle < kept.queue.size();
  }
  if (start_one)
    std::thread([&kept] { serve(kept); }).detach();
  else
    kept.work_came.notify_one();
  return job;
}

}  // namespace zept
