// The kept helper threads: every piece runs, also many at once (a piece never waits for another
// to end), and waiting for a piece returns only once what the piece held is let go, so that its
// owner may drop what the piece used.

#include "base/helper_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/sync.hpp"

namespace zept {
namespace {

TEST(HelperThreads, RunsEveryPieceAtOnceAndLetsGoOfItBeforeTheWaitEnds) {
  for (int round = 0; round < 3; ++round) {
    // Every piece waits until all have started: a piece queued behind another would never start.
    constexpr int k_pieces = 12;
    std::atomic<int> started{0};
    CancelToken all_started;
    auto held = std::make_shared<int>(0);
    std::vector<HelperJob> jobs;
    for (int i = 0; i < k_pieces; ++i) {
      jobs.push_back(run_on_helper_thread([&, held] {
        if (++started == k_pieces)
          all_started.cancel();
        EXPECT_TRUE(all_started.sleep_for(std::chrono::seconds(60)));
      }));
    }
    for (auto& job : jobs)
      job.wait();
    EXPECT_EQ(started.load(), k_pieces);
    EXPECT_EQ(held.use_count(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace zept
