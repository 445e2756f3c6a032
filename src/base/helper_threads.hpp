#pragma once

// Threads kept for short pieces of helper work, such as the exchange of one model call, so that
// each piece does not start (and end) a thread of its own. A piece runs on an idle kept thread
// when there is one, else on a new thread, which is kept afterwards; a few idle threads are kept,
// each for a while.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace zept {

class HelperJob {
 public:
  HelperJob() = default;
  // Waits until the piece of work has returned; at once when there was none.
  void wait();
  bool started() const { return m_done != nullptr; }

 private:
  friend HelperJob run_on_helper_thread(std::function<void()> work);
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<Done> m_done;
};

// Runs `work` on a kept thread. Whoever holds the job waits for it before anything the work uses
// goes.
HelperJob run_on_helper_thread(std::function<void()> work);

}  // namespace zept
