#pragma once

// Another process of the user, played by a thread: it swaps entries of a folder until it is
// stopped, so that a path that was checked a moment ago may lead elsewhere now.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zept::testing_support {

class PathSwapper {
 public:
  // One swap of turn number `turn`; true when it was made.
  using Step = std::function<bool(long turn)>;

  explicit PathSwapper(Step step)
      : m_thread([this, step = std::move(step)] {
          for (long turn = 0; !m_stop.load(); ++turn) {
            if (step(turn))
              m_swaps.fetch_add(1);
          }
        }) {}
  ~PathSwapper() { stop(); }
  PathSwapper(const PathSwapper&) = delete;
  PathSwapper& operator=(const PathSwapper&) = delete;

  void stop() {
    m_stop.store(true);
    if (m_thread.joinable())
      m_thread.join();
  }
  long swaps() const { return m_swaps.load(); }
  // Returns once the first swap is made (or after a generous minute), so that the calls that
  // follow race a swapping process however busy the machine is.
  void wait_until_swapping() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (m_swaps.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<long> m_swaps{0};
  std::thread m_thread;
};

// Exchanges the two entries of one pair in one rename (RENAME_EXCHANGE), the pairs in turn.
inline PathSwapper::Step exchanging(
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pairs) {
  return [pairs = std::move(pairs)](long turn) {
    const auto& [a, b] = pairs[static_cast<std::size_t>(turn) % pairs.size()];
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  };
}

// Replaces the link at `path` by a new one made beside it ("ln -s" and a rename over it), leading
// now to `outside`, now to `inside`.
inline PathSwapper::Step relinking(std::filesystem::path path, std::filesystem::path inside,
                                   std::filesystem::path outside) {
  return [path = std::move(path), inside = std::move(inside),
          outside = std::move(outside)](long turn) {
    const std::string twin = path.string() + ".swap";
    return ::symlink((turn % 2 == 0 ? outside : inside).c_str(), twin.c_str()) == 0 &&
           ::rename(twin.c_str(), path.c_str()) == 0;
  };
}

}  // namespace zept::testing_support
