#include "mcp/children.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/process.hpp"

namespace zept::tools::mcp {

namespace {

constexpr std::chrono::milliseconds k_grace{2000};

struct Children {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<int> running;
  int endings = 0;  // endings under way on their own threads
};

Children& children() {
  // Never destroyed: endings may still run while the program's statics go.
  static auto* all = new Children();
  return *all;
}

}  // namespace

void adopt_child(int pid) {
  std::lock_guard lock(children().mutex);
  children().running.insert(pid);
}

void release_child(int pid) {
  auto& all = children();
  {
    std::lock_guard lock(all.mutex);
    // Only the one who takes it out of the set ends it, so no id is signalled after its reaping.
    if (all.running.erase(pid) == 0) return;
    ++all.endings;
  }
  std::thread([pid] {
    process::end_group_and_reap(pid, k_grace);
    auto& all = children();
    {
      std::lock_guard lock(all.mutex);
      --all.endings;
    }
    all.ended.notify_all();
  }).detach();
}

void end_all_servers() {
  auto& all = children();
  std::vector<int> pids;
  {
    std::lock_guard lock(all.mutex);
    pids.assign(all.running.begin(), all.running.end());
    all.running.clear();
  }
  // Side by side, so that the whole stop takes one grace period at most.
  std::vector<std::thread> endings;
  for (int pid : pids) endings.emplace_back([pid] { process::end_group_and_reap(pid, k_grace); });
  for (auto& ending : endings) ending.join();
  std::unique_lock lock(all.mutex);
  all.ended.wait(lock, [&] { return all.endings == 0; });
}

}  // namespace zept::tools::mcp
