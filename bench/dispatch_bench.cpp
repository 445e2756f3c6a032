// Times the dispatch of a trivial command through the invoke handler: name matching, the move of
// the invocation onto the command thread, reading one argument, the body and the answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "commands/register.hpp"

int main() {
  zept::commands::register_all(zept::app::command_table());
  using namespace zept;
  constexpr int k_calls = 1'000'000;
  // No database and an empty tool registry: the timed command has to get by without either.
  app::AppState state(nullptr, tools::ToolRegistry{});
  const json::Value payload = json::Value::object({{"runId", "no-such-run"}});

  std::mutex mutex;
  std::condition_variable all_answered;
  std::atomic<int> answered{0};
  auto count_answer = [&](shell::InvokeResult) {
    // Only the answer that raises the count from 999,999 to 1,000,000 gets past this test, so
    // there is one notification.
    if (answered.fetch_add(1) + 1 == k_calls) {
      // Taking the mutex keeps the notification from falling between the waiter's check of the
      // count and its sleep, where it would be lost.
      std::lock_guard lock(mutex);
      all_answered.notify_one();
    }
  };

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < k_calls; ++i) {
    // Building the invocation, with its copy of the payload, is part of the time measured.
    shell::Invocation invocation{.command = "cancel_agent_run",
                                 .payload = payload,
                                 .window_label = "main",
                                 .reply = shell::Reply(count_answer)};
    if (!app::invoke_handler(state, invocation)) return 1;
  }
  {
    std::unique_lock lock(mutex);
    // Returns at once if all answers came in before the wait began.
    all_answered.wait(lock, [&] { return answered.load() == k_calls; });
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Calls are sent without waiting for earlier answers, so this is total time shared out, not the
  // delay of one call: 2 s in all gives 2,000 ns.
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / k_calls;
  std::printf("%d dispatches of cancel_agent_run through invoke_handler: %.1f ns per call\n",
              k_calls, ns);
  return 0;
}
