/*
 * Checks the way from a command name to its answer: the table gives each name a wrapper and a
 * place to run, the handler turns a state, a name and a payload into an answer, and the runner
 * executes jobs in order or side by side. The table tests hold the program's shared table against
 * fixed counts, two name lists kept by hand and the names found in the front end's sources, so
 * adding or removing a command means updating these together. The handler tests compare whole
 * error texts, which makes the exact wording part of what is kept. The runner tests use no table;
 * they prove order and concurrency with counters and one-shot channels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "app/invoke.hpp"
#include "app/state.hpp"
#include "support/invoke.hpp"
#include "test_paths.hpp"

namespace zept::app {
namespace {

using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

// A state without a database: enough for the commands that only touch the state's maps.
std::unique_ptr<AppState> bare_state() {
  // The null pointer stands where the database would go and the tool registry is empty, so a
  // command that reaches for either does not belong in a test built on this state.
  return std::make_unique<AppState>(nullptr, tools::ToolRegistry{});
}

// The commands that run as tasks of their own: those that wait on the network, on a child
// process or on the user, and the backup, whose paced copy takes minutes for a large database.
const std::set<std::string_view> k_task_commands = {"backup_database",
                                                    "check_for_updates",
                                                    "connect_mcp_server",
                                                    "delete_memory",
                                                    "download_and_install_update",
                                                    "fetch_provider_models",
                                                    "get_context_breakdown",
                                                    "ingest_knowledge",
                                                    "list_memories",
                                                    "provider_credential_status",
                                                    "save_mcp_server",
                                                    "search_memories",
                                                    "start_agent_run",
                                                    "start_project_watcher",
                                                    "test_provider_connection",
                                                    "toggle_mcp_server",
                                                    "upsert_memory"};

// The commands of the set that no page calls today.
const std::set<std::string> k_commands_no_page_calls = {"build_context_preview",
                                                        "clear_conversation_messages",
                                                        "clear_project_memories",
                                                        "connect_mcp_server",
                                                        "create_conversation",
                                                        "delete_custom_model_profile",
                                                        "disconnect_mcp_server",
                                                        "export_rendered_document_pdf",
                                                        "get_model_manifest",
                                                        "get_pdf_platform_info",
                                                        "install_agent_package",
                                                        "list_conversations",
                                                        "list_conversations_by_agent",
                                                        "list_feedback",
                                                        "list_model_pricing",
                                                        "reset_curated_model_profiles",
                                                        "reset_model_manifest_defaults",
                                                        "save_model_manifest",
                                                        "set_project_budget_thresholds",
                                                        "update_model_pricing",
                                                        "upsert_custom_model_profile"};

// The set of tasks is checked from two sides: each task must be in k_task_commands, and there must
// be seventeen of them. As that list has seventeen names and the table no duplicates, the two can
// only be equal, so a listed command that stops being a task fails on the count.
TEST(CommandTable, HoldsThe110NamesWithSeventeenTasks) {
  const auto& table = command_table();
  std::set<std::string_view> names;
  int tasks = 0;
  for (const auto& entry : table.entries()) {
    names.insert(entry.name);
    if (entry.runs == RunsOn::Task) {
      ++tasks;
      EXPECT_TRUE(k_task_commands.contains(entry.name)) << entry.name << " runs as a task";
    }
    // Compares addresses, not contents: find must return the very entry that entries() shows, so
    // neither may hand out copies.
    EXPECT_EQ(table.find(entry.name), &entry) << entry.name;
  }
  // The set drops duplicates and the table's own size does not, so equal numbers mean that no name
  // occurs twice.
  EXPECT_EQ(names.size(), 110u);
  EXPECT_EQ(table.entries().size(), 110u);
  EXPECT_EQ(tasks, 17);
  EXPECT_EQ(table.find("backup_database")->runs, RunsOn::Task);
  EXPECT_EQ(table.find("restore_database")->runs, RunsOn::Thread);
  EXPECT_EQ(table.find("start_agent_run")->runs, RunsOn::Task);
  EXPECT_EQ(table.find("list_runs")->runs, RunsOn::Thread);
}

// Every command name that the front end's sources pass to `invoke`, read from the sources
// themselves, so that a command the pages call cannot be left out of the table unnoticed.
std::set<std::string> names_the_front_end_invokes() {
  // Two steps up from the fixtures folder, then down again: /r/tests/fixtures leads to
  // /r/frontend/src. The path must come without a trailing slash, which would use up one of the
  // two steps.
  const auto sources =
      std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path().parent_path() / "frontend" / "src";
  // `invoke('name'` or `invoke<Type>(\n  'name'`, and `invokeShared`, which sends one request for
  // callers that ask at once; the bridge's own `invoke(cmd` has no literal.
  const std::regex call(R"re(\binvoke(?:Shared)?\s*(<[^()]*?>)?\(\s*['"`]([a-z0-9_]+)['"`])re");
  std::set<std::string> names;
  // This form of the iterator throws when the folder does not exist, so a wrong path ends the test
  // with an exception before the count of names is looked at.
  for (const auto& file : std::filesystem::recursive_directory_iterator(sources)) {
    const auto extension = file.path().extension();
    if (!file.is_regular_file() || (extension != ".ts" && extension != ".vue"))
      continue;
    std::ifstream in(file.path());
    // The file is read whole, not line by line, because a call may have its type argument or its
    // name on a later line than the word invoke.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The iterator keeps references into text and to the expression, so both must outlive the
    // loop. The default-constructed one marks the end.
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      // Group 1 is the optional type argument and group 2 the name. str() copies it, since the
      // match points into text, which is gone with the next file.
      names.insert((*it)[2].str());
    }
  }
  return names;
}

// Checks both directions: what a page invokes must be registered, and what is registered must be
// invoked or listed as not called.
TEST(CommandTable, HoldsTheCommandsTheFrontEndCallsAndTheRestOfTheSet) {
  const auto invoked = names_the_front_end_invokes();
  // Without a floor, an empty set would pass the first loop below without checking anything. The
  // bound leaves some room: with 110 commands and 21 on the list of those no page calls, at least
  // 89 must be found for the last loop to pass.
  ASSERT_GE(invoked.size(), 80u) << "the front end's sources were not found or not read";
  std::set<std::string> registered;
  for (const auto& entry : command_table().entries())
    registered.emplace(entry.name);
  for (const auto& name : invoked)
    EXPECT_TRUE(registered.contains(name)) << name;
  // Beyond those, the table holds only the commands of the set that no page calls today, which
  // `zept call` and the bridge serve alike.
  for (const auto& name : registered) {
    // The list is consulted only for names that no page invokes, so a name found in both places
    // passes as well.
    EXPECT_TRUE(invoked.contains(name) || k_commands_no_page_calls.contains(name)) << name;
  }
}

TEST(CommandTableDeathTest, RefusesANameRegisteredTwice) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // dying statement, instead of forking in the middle of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Wrapper body = [](Call&) {};
  CommandTable table;
  table.add("list_runs", RunsOn::Thread, body);
  table.add("get_run_events", RunsOn::Thread, body);
  // The second registration asks for another place to run than the first; the name alone decides
  // that it is refused.
  EXPECT_DEATH(table.add("list_runs", RunsOn::Task, body),
               "the command list_runs is registered twice");
  // The program's own table refuses a second registration of a command it holds.
  EXPECT_DEATH(command_table().add("start_agent_run", RunsOn::Task, body),
               "the command start_agent_run is registered twice");
  // The refused calls ran in child processes, so the table here holds just the two entries added
  // above, the first still with its original place to run.
  EXPECT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.find("list_runs")->runs, RunsOn::Thread);
}

TEST(CommandTable, FindsEveryNameInTheOrderItWasAdded) {
  // The areas add their commands in no particular order; the table keeps them by length, then
  // in byte order.
  const Wrapper body = [](Call&) {};
  CommandTable table;
  // The lengths are 9, 16, 8, 1 and 10, so the entries arrive unsorted and each has to be put in
  // its place.
  for (std::string_view name : {"list_runs", "cancel_agent_run", "list_run", "a", "list_runsx"}) {
    table.add(name, RunsOn::Thread, body);
  }
  for (std::string_view name : {"a", "cancel_agent_run", "list_run", "list_runs", "list_runsx"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->name, name);
  }
  // Misses of different kinds: "b" and "list_runs " are as long as an entry, with 1 and 10 bytes,
  // and differ only in content, while the lengths 0, 7 and 3 have no entry at all.
  for (std::string_view name : {"", "b", "list_ru", "list_runs ", "zzz"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
  std::vector<std::string_view> order;
  for (const auto& entry : table.entries())
    order.push_back(entry.name);
  // Plain byte order would put cancel_agent_run second; it comes last because its 16 bytes are
  // compared by length first.
  EXPECT_EQ(order, (std::vector<std::string_view>{"a", "list_run", "list_runs", "list_runsx",
                                                  "cancel_agent_run"}));
}

TEST(CommandTable, MatchesNamesExactly) {
  const auto& table = command_table();
  // Near misses in case, in spaces at either end, in the separator and by one letter: a lookup
  // that trimmed, folded case or accepted a prefix would find list_runs for one of them.
  for (const char* name :
       {"List_runs", "list_runs ", " list_runs", "list-runs", "list_run", "list_runsx",
        "twelve_bytes", "short", "", "a_name_that_is_much_longer_than_any"}) {
    EXPECT_EQ(table.find(name), nullptr) << name;
  }
  // A name with a NUL inside is compared as bytes, not as a C string.
  EXPECT_EQ(table.find(std::string_view("list_runs\0xx", 12)), nullptr);
  // The length is given explicitly, because a view made from the bare literal would end at the NUL
  // and be the nine bytes of list_runs, which is found.
  EXPECT_EQ(table.find(std::string_view("list_runs\0", 10)), nullptr);
  ASSERT_NE(table.find("list_runs"), nullptr);
}

// The handled flag, not the error text, tells an unknown name from a command that failed: here it
// is false, while a known command with bad arguments leaves it true.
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
  // Only the first argument that fails is reported. An empty payload lacks both keys, yet the
  // answer names requestId; allow is named once requestId is a valid string. A null counts as
  // present with the wrong type, so its text differs from that of a missing key.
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
  // Two raw bytes have no keys to look up, so the answer speaks of the kind of payload and not of
  // a missing runId.
  auto answer = invoke_command(state.get(), "cancel_agent_run", json::Value::binary({0x01, 0x02}));
  EXPECT_EQ(error_of(answer),
            "invalid args `runId` for command `cancel_agent_run`: command cancel_agent_run "
            "expected a value for key runId but the IPC call used a bytes payload");
}

TEST(InvokeHandler, IgnoresAPayloadMemberNamedState) {
  auto state = bare_state();
  // Gives the cancel a run to act on. The 7 in the payload shares its name with the field that the
  // command fills from the application state, and must not take its place.
  state->register_run("run-1");
  auto answer = invoke_command(state.get(), "cancel_agent_run",
                               json::parse_text(R"({"runId": "run-1", "state": 7})").value());
  EXPECT_EQ(ok_of(answer), "true");
}

TEST(InvokeHandler, WithoutStateAnswersThatTheStateIsNotManaged) {
  // The runId is valid, which leaves the null state as the only reason to fail.
  auto answer =
      invoke_command(nullptr, "cancel_agent_run", json::parse_text(R"({"runId": "r"})").value());
  EXPECT_EQ(error_of(answer),
            "state not managed for field `state` on command `cancel_agent_run`. You must call "
            "`.manage()` before using this command");
  // A command that needs no state still works.
  auto info = invoke_command(nullptr, "get_pdf_platform_info");
  // The answer is compared as serialized text, so the order of the members counts as much as their
  // values.
  EXPECT_EQ(ok_of(info),
            "{\"os\":\"linux\",\"webview_engine\":\"WebKitGTK\",\"supports_programmatic_pdf\":"
            "false,\"supports_page_numbers\":false,\"save_as_pdf_method\":\"Print dialog "
            "\xe2\x86\x92 'Print to File'\"}");
}

TEST(InvokeHandler, CommandsWithoutABodyYetSaySo) {
  auto state = bare_state();
  for (const auto& entry : command_table().entries()) {
    // Commands with a wrapper are passed over; once every entry has one, the loop checks nothing
    // and the test still passes.
    if (entry.wrapper != nullptr)
      continue;
    // No payload is given, so the fixed text must come before any complaint about arguments.
    auto answer = invoke_command(state.get(), entry.name);
    EXPECT_EQ(error_of(answer), "not available yet: " + std::string(entry.name));
  }
}

TEST(InvokeHandler, WindowCommandsNeedAWindow) {
  auto state = bare_state();
  // Without a wrapper the command would answer that it is not available yet, which the test before
  // this one covers.
  if (command_table().find("print_webview_window")->wrapper == nullptr)
    GTEST_SKIP();
  EXPECT_EQ(error_of(invoke_command(state.get(), "print_webview_window")),
            "current webview is not a WebviewWindow");
}

TEST(CommandRunner, RunsThreadCommandsOneAtATimeInArrivalOrder) {
  CommandRunner runner;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto [sender, receiver] = Oneshot<bool>::make();
  // The sender is shared so that each of the fifty closures can hold it, though only the last one
  // sends.
  auto done = std::make_shared<Oneshot<bool>::Sender>(std::move(sender));
  for (int i = 0; i < 50; ++i) {
    // The index is captured by value because the loop moves on while jobs still wait; the counters
    // and the vector are shared by reference.
    runner.run_in_order([&, i, done] {
      // fetch_add returns the count before the addition: 0 when the job is alone, 1 when another
      // has entered and not yet left.
      if (inside.fetch_add(1) != 0)
        overlapped = true;
      // The vector has no lock; it relies on the very rule under test, that one job ends before
      // the next begins.
      order.push_back(i);
      inside.fetch_sub(1);
      // Sending comes last, after the push and after leaving, so when jobs run in order the test
      // reads the vector only once all fifty entries are in it.
      if (i == 49)
        done->send(true);
    });
  }
  // The deadline turns a runner that loses a job into a failure after ten seconds instead of a
  // test that hangs.
  ASSERT_TRUE(receiver.wait(nullptr, deadline_after(std::chrono::seconds(10))));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(CommandRunner, RunsTasksAtTheSameTime) {
  // The first task waits until the second has run: only tasks that run at once can finish.
  auto [sender, receiver] = Oneshot<bool>::make();
  auto second_ran = std::make_shared<Oneshot<bool>::Sender>(std::move(sender));
  auto receiver_ptr = std::make_shared<Oneshot<bool>::Receiver>(std::move(receiver));
  // Declared outside the block, since the first task writes to it until the runner is gone, and it
  // is read only after that.
  std::atomic<bool> first_saw_second{false};
  {
    CommandRunner runner;
    // Queued first on purpose: were tasks run one after another, this one would wait out its ten
    // seconds before the second could send, and the flag would stay false.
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
