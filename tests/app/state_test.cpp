/*
 * Checks the bookkeeping that lets one thread act on work going on in another, by a string id:
 * stopping a run, answering a permission request, shutting down a project watcher. Each test
 * builds a fresh state, registers one end of a flag or one-shot channel under an id, keeps the
 * other end, and then looks at what arrives there. The return values of the cancelling and
 * resolving calls tell whether the id was known at that moment. Registering an id again replaces
 * its entry, and what becomes of the replaced one differs between the tables.
 */
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zept::app {
namespace {

// A null first argument and an empty tool registry are enough here, since the tests touch only the
// tables of runs, requests and watchers. Tests can reuse ids such as "run-1" because no state is
// shared between them.
std::unique_ptr<AppState> bare_state() {
  return std::make_unique<AppState>(nullptr, tools::ToolRegistry{});
}

TEST(ActiveRuns, CancelSetsTheFlagOfARegisteredRunOnly) {
  auto state = bare_state();
  EXPECT_FALSE(state->cancel_run("run-1"));
  EXPECT_EQ(state->active_run_count(), 0u);

  auto flag = state->register_run("run-1");
  EXPECT_FALSE(flag->is_cancelled());
  EXPECT_TRUE(state->cancel_run("run-1"));
  // Cancelling again still answers true: the result says that the id is registered, not that the
  // flag changed.
  EXPECT_TRUE(state->cancel_run("run-1"));
  EXPECT_TRUE(flag->is_cancelled());
  EXPECT_EQ(state->active_run_count(), 1u);

  state->unregister_run("run-1");
  EXPECT_FALSE(state->cancel_run("run-1"));
  EXPECT_TRUE(flag->is_cancelled());  // the run keeps its own reference
}

TEST(ActiveRuns, ReRegisteringAnIdReplacesItsFlag) {
  auto state = bare_state();
  auto first = state->register_run("run-1");
  auto second = state->register_run("run-1");
  EXPECT_TRUE(state->cancel_run("run-1"));
  // Only the newest flag is reachable by id; a holder of the first one is no longer told of a
  // cancel.
  EXPECT_FALSE(first->is_cancelled());
  EXPECT_TRUE(second->is_cancelled());
}

TEST(PendingPermissions, ResolveSendsOnceAndRemovesTheEntry) {
  auto state = bare_state();
  auto [sender, receiver] = Oneshot<bool>::make();
  state->register_permission_request("req-1", std::move(sender));
  EXPECT_TRUE(state->resolve_permission("req-1", true));
  // The value was sent before this wait begins, so no deadline is needed.
  EXPECT_EQ(receiver.wait(), std::optional<bool>(true));
  EXPECT_FALSE(state->resolve_permission("req-1", false));
  EXPECT_FALSE(state->resolve_permission("req-unknown", true));
}

TEST(PendingPermissions, ResolvingAfterTheWaiterLeftStillAnswersTrue) {
  auto state = bare_state();
  {
    auto [sender, receiver] = Oneshot<bool>::make();
    state->register_permission_request("req-1", std::move(sender));
  }  // the waiting side is gone
  // True means that an entry was found and removed, not that somebody received the answer.
  EXPECT_TRUE(state->resolve_permission("req-1", false));
  EXPECT_FALSE(state->resolve_permission("req-1", false));
}

TEST(PendingPermissions, ASecondRegistrationClosesTheFirstChannel) {
  auto state = bare_state();
  auto [first_sender, first_receiver] = Oneshot<bool>::make();
  auto [second_sender, second_receiver] = Oneshot<bool>::make();
  state->register_permission_request("req-1", std::move(first_sender));
  state->register_permission_request("req-1", std::move(second_sender));
  // The replaced sender is gone without sending, which ends this wait with no value. That differs
  // from a refusal, which would arrive as false.
  EXPECT_EQ(first_receiver.wait(), std::nullopt);
  EXPECT_TRUE(state->resolve_permission("req-1", true));
  EXPECT_EQ(second_receiver.wait(), std::optional<bool>(true));
}

TEST(PendingPermissions, CancellingTheRunWakesItsWait) {
  auto state = bare_state();
  auto flag = state->register_run("run-1");
  auto [sender, receiver] = Oneshot<bool>::make();
  state->register_permission_request("req-1", std::move(sender));
  // The pause gives the wait below time to begin; if the cancel came first, the flag would already
  // be set and the wait would end as well.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state->cancel_run("run-1");
  });
  // Watches the flag besides the channel. The deadline of ten seconds keeps a missed wake-up from
  // hanging the test.
  auto answer = receiver.wait(flag.get(), deadline_after(std::chrono::seconds(10)));
  canceller.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_TRUE(flag->is_cancelled());
  // The run then drops its entry, so a late confirmation finds nothing.
  state->forget_permission_request("req-1");
  EXPECT_FALSE(state->resolve_permission("req-1", true));
}

TEST(ProjectWatchers, StoppingSendsTheShutdownAndReleasesTheWatcher) {
  auto state = bare_state();
  state->stop_project_watcher("p-none");  // nothing to stop is fine

  auto [sender, receiver] = Oneshot<std::monostate>::make();
  auto watcher = std::make_shared<int>(1);
  std::weak_ptr<int> watcher_alive = watcher;
  // Both parts are moved in, so the state holds the only strong reference to the watcher and the
  // weak pointer can show when it is freed.
  state->replace_project_watcher(
      "p-1", ProjectWatcherHandle{.shutdown = std::move(sender), .watcher = std::move(watcher)});
  EXPECT_FALSE(watcher_alive.expired());

  state->stop_project_watcher("p-1");
  // A value must arrive: a channel that merely closed would give an empty result.
  EXPECT_TRUE(receiver.wait().has_value());
  EXPECT_TRUE(watcher_alive.expired());
  state->stop_project_watcher("p-1");
}

TEST(ProjectWatchers, ReplacingAWatcherStopsTheOldOne) {
  auto state = bare_state();
  auto [old_sender, old_receiver] = Oneshot<std::monostate>::make();
  state->replace_project_watcher(
      "p-1", ProjectWatcherHandle{.shutdown = std::move(old_sender), .watcher = nullptr});
  auto [new_sender, new_receiver] = Oneshot<std::monostate>::make();
  state->replace_project_watcher(
      "p-1", ProjectWatcherHandle{.shutdown = std::move(new_sender), .watcher = nullptr});
  // Unlike a replaced permission request, a replaced watcher is sent a real shutdown value.
  EXPECT_TRUE(old_receiver.wait().has_value());
  state->stop_project_watcher("p-1");
  EXPECT_TRUE(new_receiver.wait().has_value());
}

}  // namespace
}  // namespace zept::app
