// A cancel token's deadline: past it the token counts as cancelled and the waits that watch it
// wake there, without a cancel; moved later, it counts as not cancelled again; a cancel still
// wakes every wait at once.

#include "base/sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zept {
namespace {

using namespace std::chrono_literals;

TEST(CancelTokenDeadline, EndsEveryWaitThatWatchesTheToken) {
  struct Case {
    const char* name;
    // Waits on the token for up to a minute; true when the wait ended as cancelled.
    bool (*wait)(CancelToken& token);
  };
  const Case cases[] = {
      {"sleep", [](CancelToken& token) { return token.sleep_for(60s); }},
      {"oneshot",
       [](CancelToken& token) {
         auto [sender, receiver] = Oneshot<int>::make();
         const bool got = receiver.wait(&token, deadline_after(60s)).has_value();
         return !got && token.is_cancelled();
       }},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    CancelToken token;
    EXPECT_FALSE(token.is_cancelled());
    token.set_deadline(deadline_after(100ms));
    const auto start = Clock::now();
    EXPECT_TRUE(one.wait(token));
    // Ended by the deadline, long before the wait's own minute.
    EXPECT_GE(Clock::now() - start, 100ms);
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_TRUE(token.is_cancelled());

    // A deadline moved later makes the token usable again; a cancel wakes it before that.
    token.set_deadline(deadline_after(60s));
    EXPECT_FALSE(token.is_cancelled());
    std::thread canceller([&] {
      std::this_thread::sleep_for(50ms);
      token.cancel();
    });
    EXPECT_TRUE(one.wait(token));
    canceller.join();
    EXPECT_LT(Clock::now() - start, 30s);
  }
}

TEST(CancelTokenDeadline, AWaitSeesTheDeadlineMovedWhileItSleeps) {
  CancelToken token;
  const auto start = Clock::now();
  token.set_deadline(start + 2s);
  // Moved long before the first deadline, while the wait below sleeps towards it.
  std::thread mover([&] {
    std::this_thread::sleep_for(50ms);
    token.set_deadline(start + 60s);
  });
  // The wait wakes at the first deadline, finds it moved, and sleeps on to its own end.
  EXPECT_FALSE(token.sleep_until(start + 3s));
  mover.join();
  EXPECT_GE(Clock::now() - start, 3s);
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace zept
