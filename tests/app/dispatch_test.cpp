#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/state.hpp"
#include "support/invoke.hpp"

namespace zept::app {
namespace {

using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

// A state without a database: enough for the commands that only touch the state's maps.
std::unique_ptr<AppState> bare_state() {
  return std::make_unique<AppState>(nullptr, tools::ToolRegistry{});
}

TEST(CommandTable, HoldsThe106NamesWithSeventeenTasks) {
  const auto& table = command_table();
  std::set<std::string_view> names;
  int tasks = 0;
  for (const auto& entry : table.entries()) {
    names.insert(entry.name);
    if (entry.runs == RunsOn::Task) ++tasks;
    EXPECT_GE(entry.name.size(), 9u);
    EXPECT_LE(entry.name.size(), 29u);
    EXPECT_NE(entry.name.size(), 12u);
    EXPECT_EQ(table.find(entry.name), &entry) << entry.name;
  }
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(tasks, 17);
  EXPECT_EQ(table.find("backup_database")->runs, RunsOn::Task);
  EXPECT_EQ(table.find("restore_database")->runs, RunsOn::Thread);
  EXPECT_EQ(table.find("start_agent_run")->runs, RunsOn::Task);
  EXPECT_EQ(table.find("list_runs")->runs, RunsOn::Thread);
}

TEST(CommandTable, MatchesNamesExactly) {
  const auto& table = command_table();
  for (const char* name : {"List_runs", "list_runs ", " list_runs", "list-runs", "list_run",
                           "list_runsx", "twelve_bytes", "short", "",
                           "a_name_that_is_much_longer_than_any"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
  // A name with a NUL inside is compared as bytes, not as a C string.
  EXPECT_EQ(table.find(std::string_view("list_runs\0xx", 12)), nullptr);
  EXPECT_EQ(table.find(std::string_view("list_runs\0", 10)), nullptr);
  ASSERT_NE(table.find("list_runs"), nullptr);
}

TEST(InvokeHandler, LeavesUnknownNamesToTheTransport) {
  auto state = bare_state();
  for (std::string name : {"List_runs", "twelve_bytes", "list-runs", "x"}) {
    auto answer = invoke_command(state.get(), name);
    EXPECT_FALSE(answer.handled);
    EXPECT_EQ(error_of(answer), "Command " + name + " not found");
  }
}

TEST(InvokeHandler, ReadsArgumentsInRowOrderWithTheFixedTexts) {
  auto state = bare_state();
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {"confirm_permission", "{}",
       "invalid args `requestId` for command `confirm_permission`: command confirm_permission "
       "missing required key requestId"},
      {"confirm_permission", R"({"allow": true})",
       "invalid args `requestId` for command `confirm_permission`: command confirm_permission "
       "missing required key requestId"},
      {"confirm_permission", R"({"requestId": "r"})",
       "invalid args `allow` for command `confirm_permission`: command confirm_permission "
       "missing required key allow"},
      {"confirm_permission", R"({"requestId": null, "allow": true})",
       "invalid args `requestId` for command `confirm_permission`: invalid type: null, expected "
       "a string"},
      {"confirm_permission", R"({"requestId": "r", "allow": "yes"})",
       "invalid args `allow` for command `confirm_permission`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"cancel_agent_run", R"({"runId": 5})",
       "invalid args `runId` for command `cancel_agent_run`: invalid type: integer `5`, expected "
       "a string"},
  };
  for (const auto& c : cases) {
    auto answer = invoke_command(state.get(), c.command, json::parse_text(c.payload).value());
    EXPECT_TRUE(answer.handled);
    EXPECT_EQ(error_of(answer), c.error) << c.command << " " << c.payload;
  }
}

TEST(InvokeHandler, AnswersABytesPayloadWithItsOwnText) {
  auto state = bare_state();
  auto answer =
      invoke_command(state.get(), "cancel_agent_run", json::Value::binary({0x01, 0x02}));
  EXPECT_EQ(error_of(answer),
            "invalid args `runId` for command `cancel_agent_run`: command cancel_agent_run "
            "expected a value for key runId but the IPC call used a bytes payload");
}

TEST(InvokeHandler, IgnoresAPayloadMemberNamedState) {
  auto state = bare_state();
  state->register_run("run-1");
  auto answer = invoke_command(state.get(), "cancel_agent_run",
                               json::parse_text(R"({"runId": "run-1", "state": 7})").value());
  EXPECT_EQ(ok_of(answer), "true");
}

TEST(InvokeHandler, WithoutStateAnswersThatTheStateIsNotManaged) {
  auto answer = invoke_command(nullptr, "cancel_agent_run",
                               json::parse_text(R"({"runId": "r"})").value());
  EXPECT_EQ(error_of(answer),
            "state not managed for field `state` on command `cancel_agent_run`. You must call "
            "`.manage()` before using this command");
  // A command that needs no state still works.
  auto info = invoke_command(nullptr, "get_pdf_platform_info");
  EXPECT_EQ(ok_of(info),
            "{\"os\":\"linux\",\"webview_engine\":\"WebKitGTK\",\"supports_programmatic_pdf\":"
            "false,\"supports_page_numbers\":false,\"save_as_pdf_method\":\"Print dialog "
            "\xe2\x86\x92 'Print to File'\"}");
}

TEST(InvokeHandler, CommandsWithoutABodyYetSaySo) {
  auto state = bare_state();
  for (const auto& entry : command_table().entries()) {
    if (entry.wrapper != nullptr) continue;
    auto answer = invoke_command(state.get(), entry.name);
    EXPECT_EQ(error_of(answer), "not available yet: " + std::string(entry.name));
  }
}

TEST(InvokeHandler, WindowCommandsNeedAWindow) {
  auto state = bare_state();
  if (command_table().find("print_webview_window")->wrapper == nullptr) GTEST_SKIP();
  EXPECT_EQ(error_of(invoke_command(state.get(), "print_webview_window")),
            "current webview is not a WebviewWindow");
}

TEST(CommandRunner, RunsThreadCommandsOneAtATimeInArrivalOrder) {
  CommandRunner runner;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto [sender, receiver] = Oneshot<bool>::make();
  auto done = std::make_shared<Oneshot<bool>::Sender>(std::move(sender));
  for (int i = 0; i < 50; ++i) {
    runner.run_in_order([&, i, done] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
      if (i == 49) done->send(true);
    });
  }
  ASSERT_TRUE(receiver.wait(nullptr, deadline_after(std::chrono::seconds(10))));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandRunner, RunsTasksAtTheSameTime) {
  // The first task waits until the second has run: only tasks that run at once can finish.
  auto [sender, receiver] = Oneshot<bool>::make();
  auto second_ran = std::make_shared<Oneshot<bool>::Sender>(std::move(sender));
  auto receiver_ptr = std::make_shared<Oneshot<bool>::Receiver>(std::move(receiver));
  std::atomic<bool> first_saw_second{false};
  {
    CommandRunner runner;
    runner.run_as_task([&, receiver_ptr] {
      first_saw_second =
          receiver_ptr->wait(nullptr, deadline_after(std::chrono::seconds(10))).has_value();
    });
    runner.run_as_task([second_ran] { second_ran->send(true); });
  }  // the runner waits for both tasks
  EXPECT_TRUE(first_saw_second);
}

}  // namespace
}  // namespace zept::app
