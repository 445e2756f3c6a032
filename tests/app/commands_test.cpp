/*
 * Tests the application's set-up step and its commands inside the test process, and ends with one
 * test that runs the real program. The fixture points HOME at a new folder, start() runs the
 * set-up there, and commands are then invoked by name with a JSON payload. Tests write rows with
 * the sqlite3 program and read them back the same way, so the commands are checked against the
 * database and not only by their own answers. HOME has to be changed before start(), because the
 * database path follows from it. A test that needs a second start releases the first state before
 * it adds its rows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "base/process_identity.hpp"
#include "storage/db/mcp.hpp"
#include "support/child_process.hpp"
#include "support/invoke.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "test_paths.hpp"

namespace zept::app {
namespace {

using testing_support::ChildProcess;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

using testing_support::run_shell;

// A home folder of its own for each test, so that the setup step opens a fresh database there.
class SetUpApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs an array it may change and
    // not a string literal.
    char pattern[] = "/tmp/zept-app-XXXXXX";
    m_home = mkdtemp(pattern);
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* home = std::getenv("HOME"))
      m_previous_home = home;
    setenv("HOME", m_home.c_str(), 1);
  }
  void TearDown() override {
    // The state goes first, while its folder still exists and HOME still points there. Removing
    // the folder earlier would take the files away from under a live state.
    m_state.reset();
    if (m_previous_home)
      setenv("HOME", m_previous_home->c_str(), 1);
    std::filesystem::remove_all(m_home);
  }
  // Runs the set-up and keeps its state in the fixture. The returned reference is good until the
  // next start(), a reset of m_state or TearDown(). On a second call the new state is built before
  // the old one is released, unless the test resets m_state first.
  AppState& start() {
    auto state = setup();
    EXPECT_TRUE(state) << (state ? "" : state.error().display());
    m_state = std::move(*state);
    return *m_state;
  }
  std::string db_path() const { return (database_path()).string(); }
  // Returns only the printed text and not the status. Tests compare it with "" after a write,
  // which has no rows to print.
  std::string sql(const std::string& statement) const {
    return testing_support::run_sqlite3(db_path(), statement).output;
  }

  std::string m_home;
  // Empty when HOME was not set at all, which differs from being set to an empty text.
  std::optional<std::string> m_previous_home;
  std::unique_ptr<AppState> m_state;
};

TEST_F(SetUpApplication, PlacesTheDatabaseUnderTheHomeFolder) {
  auto& state = start();
  EXPECT_EQ(database_path(), std::filesystem::path(m_home) / ".zept" / "zept.db");
  EXPECT_TRUE(std::filesystem::exists(database_path()));
  // A new database has no active runs, and with no further tools added the registry holds the 16
  // built-in ones.
  auto answer = invoke_command(&state, "get_runtime_status");
  EXPECT_EQ(ok_of(answer), "{\"version\":\"0.3.3\",\"activeRuns\":0,\"dbPath\":\"" + db_path() +
                               "\",\"toolsRegistered\":16}");
}

TEST_F(SetUpApplication, EveryCommandAnswers) {
  auto& state = start();
  // Going through the table itself means that a newly added command is covered without a change
  // here.
  for (const auto& entry : command_table().entries()) {
    // Commands that would act on the desktop or the network are called without arguments, so
    // every one of them stops at its first argument or answers from the fresh database.
    auto answer = invoke_command(&state, entry.name);
    // handled says that the name was found, and result says that an answer came. An error counts
    // as an answer, since many commands lack their arguments here.
    EXPECT_TRUE(answer.handled) << entry.name;
    EXPECT_TRUE(answer.result.has_value()) << entry.name << " gave no answer";
  }
}

TEST_F(SetUpApplication, FailsRunsThatAnEarlierProcessLeftUnfinished) {
  // The first start exists only to create the tables. Its state is released before the rows go in,
  // so to the second start they are runs left by an earlier process.
  start();
  m_state.reset();
  const char* insert =
      "INSERT INTO runs (id, agent_id, status, input, created_at, updated_at) VALUES "
      "('r-running', 'a', 'running', 'x', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
      "('r-input', 'a', 'awaiting_input', 'x', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
      "('r-permission', 'a', 'awaiting_permission', 'x', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z'), "
      "('r-done', 'a', 'completed', 'x', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');";
  ASSERT_EQ(sql(insert), "");
  start();
  // The three unfinished statuses all become failed with the same text. The completed run keeps
  // its status, and its empty last column is the NULL that sqlite3 prints as nothing.
  EXPECT_EQ(sql("SELECT id, status, error FROM runs ORDER BY id;"),
            "r-done|completed|\n"
            "r-input|failed|Execution interrupted: Application was closed, restarted, or process "
            "terminated while running.\n"
            "r-permission|failed|Execution interrupted: Application was closed, restarted, or "
            "process terminated while running.\n"
            "r-running|failed|Execution interrupted: Application was closed, restarted, or "
            "process terminated while running.\n");
}

TEST_F(SetUpApplication, ReportsAnActiveRunUntilItGoesStale) {
  auto& state = start();
  // The run "fresh" needs the current time: with a fixed date it would count as idle for long, as
  // "old" does.
  const std::string now = time::format_db(time::now());
  ASSERT_EQ(
      sql("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 't', '" +
          now + "', '" + now + "');"),
      "");
  // The run "old" belongs to no conversation, so the query for "c" can find only "fresh". Neither
  // row names an owner process yet.
  ASSERT_EQ(sql("INSERT INTO runs (id, agent_id, conversation_id, status, input, created_at, "
                "updated_at) VALUES ('fresh', 'a', 'c', 'running', 'x', '" +
                now + "', '" + now +
                "'), ('old', 'a', NULL, 'awaiting_input', 'x', '2026-01-01T00:00:00Z', "
                "'2026-01-01T00:00:00Z');"),
            "");
  auto fresh = invoke_command(&state, "get_active_run",
                              json::parse_text(R"({"conversationId": "c"})").value());
  EXPECT_NE(ok_of(fresh).find("\"id\":\"fresh\""), std::string::npos) << ok_of(fresh);

  // A null conversation id counts as none: the newest unfinished run of all is "fresh".
  auto all = invoke_command(&state, "get_active_run",
                            json::parse_text(R"({"conversationId": null})").value());
  EXPECT_NE(ok_of(all).find("\"id\":\"fresh\""), std::string::npos);
  // A run idle for long that another process of this home still runs (it waits for its user
  // there) is that process's: reported, not failed.
  ChildProcess elsewhere("cat");
  // The identity pairs the process number with its start time, because the system may give the
  // same number to a later process.
  const auto other = process::identity_of(elsewhere.pid());
  ASSERT_TRUE(other);
  // The run now looks as stale as "old" does, and differs from it only by its living owner.
  ASSERT_EQ(sql("UPDATE runs SET updated_at = '2026-01-01T00:00:00Z', owner_pid = " +
                std::to_string(other->pid) + ", owner_started = '" + other->started +
                "' WHERE id = 'fresh';"),
            "");
  // Called without a payload, which is accepted like the null conversation id above.
  auto kept = invoke_command(&state, "get_active_run");
  EXPECT_NE(ok_of(kept).find("\"id\":\"fresh\""), std::string::npos) << ok_of(kept);
  // The command can change a run while reading it, so the row is checked as well as the answer.
  EXPECT_EQ(sql("SELECT status FROM runs WHERE id = 'fresh';"), "running\n");
  // Without "fresh", the candidate is "old": idle for long, and no task runs it.
  ASSERT_EQ(sql("DELETE FROM runs WHERE id = 'fresh';"), "");
  // The question itself settles the stale run: it is marked failed and the answer is null. The
  // error text differs from the one written at start-up, which tells the two paths apart.
  EXPECT_EQ(ok_of(invoke_command(&state, "get_active_run")), "null");
  EXPECT_EQ(sql("SELECT status, error FROM runs WHERE id = 'old';"),
            "failed|Execution interrupted or terminated unexpectedly.\n");
}

TEST_F(SetUpApplication, ReadsOptionalNumbersAsTheRowsSay) {
  auto& state = start();
  const std::string now = time::format_db(time::now());
  ASSERT_EQ(sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at) VALUES "
                "('p', 'P', '/tmp/p', '" +
                now + "', '" + now + "');"),
            "");
  struct Case {
    const char* payload;
    // One table can thus hold both kinds of result; the mark is skipped before the texts are
    // compared.
    const char* answer;  // starts with "!" for an error text
  };
  // A negative number and a fraction are both refused for the token threshold, each with its own
  // wording. The cost threshold accepts the integer 2. An unknown project is no error: the answer
  // is null, as for a stored change.
  const Case cases[] = {
      {R"({"projectId": "p", "tokenThreshold": -1})",
       "!invalid args `tokenThreshold` for command `set_project_budget_thresholds`: invalid "
       "value: integer `-1`, expected u64"},
      {R"({"projectId": "p", "tokenThreshold": 1.5})",
       "!invalid args `tokenThreshold` for command `set_project_budget_thresholds`: invalid "
       "type: floating point `1.5`, expected u64"},
      {R"({"projectId": "p", "tokenThreshold": 1000, "costThreshold": 2})", "null"},
      {R"({"projectId": "nobody", "tokenThreshold": 5})", "null"},
  };
  for (const auto& c : cases) {
    auto answer = invoke_command(&state, "set_project_budget_thresholds",
                                 json::parse_text(c.payload).value());
    if (c.answer[0] == '!') {
      // Adding 1 to the pointer steps over the "!".
      EXPECT_EQ(error_of(answer), c.answer + 1) << c.payload;
    } else {
      EXPECT_EQ(ok_of(answer), c.answer) << c.payload;
    }
  }
  // The values come from the third case. The last case ran after it with 5 for an unknown project
  // and left this row alone. The cost comes back as 2.0, a floating-point value, although 2 was
  // sent.
  EXPECT_EQ(sql("SELECT token_budget_warning_threshold, cost_budget_usd_threshold FROM projects;"),
            "1000|2.0\n");
}

TEST_F(SetUpApplication, ResetSessionReportsItsFirstMissingArgument) {
  auto& state = start();
  // No payload is given, so the required arguments are missing, and the error names
  // conversationId.
  EXPECT_EQ(error_of(invoke_command(&state, "reset_session")),
            "invalid args `conversationId` for command `reset_session`: command reset_session "
            "missing required key conversationId");
  // The database has no conversation "c", and the call still succeeds. clearedMessages therefore
  // tells what was asked for, not whether a message was found, while the count of memories is a
  // real count.
  EXPECT_EQ(ok_of(invoke_command(
                &state, "reset_session",
                json::parse_text(R"({"conversationId": "c", "clearMemory": true})").value())),
            "{\"clearedMessages\":true,\"clearedMemoriesCount\":0}");
}

// The clean-up dialog's "Clear chat messages" box reaches the command: off, the messages stay
// while the project's memories may still go; left out, the messages go as before.
TEST_F(SetUpApplication, ResetSessionClearsMessagesOnlyWhenAsked) {
  auto& state = start();
  // The memory belongs to the project p1 through its key, "project:p1:a". The command must find it
  // from the projectId in the payload.
  ASSERT_EQ(sql("INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
                "('c', 'T', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
                "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES "
                "('m1', 'c', 'user', 'hi', '2026-01-01T00:00:00+00:00'), "
                "('m2', 'c', 'assistant', 'hello', '2026-01-01T00:00:01+00:00');"
                "INSERT INTO semantic_memory (key, value_json, embedding_json, created_at, "
                "updated_at) VALUES ('project:p1:a', '{}', '[]', '2026-01-01T00:00:00+00:00', "
                "'2026-01-01T00:00:00+00:00');"),
            "");
  // All calls work on the same rows, so their order matters: each expectation builds on what the
  // calls before it left.
  auto reset = [&](const char* payload) {
    return ok_of(invoke_command(&state, "reset_session", json::parse_text(payload).value()));
  };
  EXPECT_EQ(reset(R"({"conversationId": "c", "clearMemory": false, "clearMessages": false})"),
            "{\"clearedMessages\":false,\"clearedMemoriesCount\":0}");
  // Counts the rows themselves, since the answer alone could claim that the messages were kept.
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "2\n");
  EXPECT_EQ(reset(R"({"conversationId": "c", "projectId": "p1", "clearMemory": true,
                      "clearMessages": false})"),
            "{\"clearedMessages\":false,\"clearedMemoriesCount\":1}");
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "2\n");
  EXPECT_EQ(reset(R"({"conversationId": "c", "clearMemory": false, "clearMessages": true})"),
            "{\"clearedMessages\":true,\"clearedMemoriesCount\":0}");
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
  // The call before emptied the table, so a new message is needed to show that leaving
  // clearMessages out really deletes.
  ASSERT_EQ(sql("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES "
                "('m3', 'c', 'user', 'again', '2026-01-01T00:00:02+00:00');"),
            "");
  EXPECT_EQ(reset(R"({"conversationId": "c", "clearMemory": false})"),
            "{\"clearedMessages\":true,\"clearedMemoriesCount\":0}");
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
}

// A long conversation loads a page at a time: the newest `limit` messages, then the ones before
// the oldest shown, each page oldest first, the same time broken by the stored order, until a
// page comes back short. Without a limit or a cursor the answer is the whole list as before.
TEST_F(SetUpApplication, ConversationMessagesComeInPagesBeforeACursor) {
  auto& state = start();
  // Seven messages: m5 and m6 share a time and were stored m6 first; one of another session.
  ASSERT_EQ(sql("INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
                "('c', 'T', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'), "
                "('d', 'T', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
                "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES "
                "('m3', 'c', 'user', '3', '2026-01-01T00:00:03+00:00'), "
                "('m1', 'c', 'user', '1', '2026-01-01T00:00:01+00:00'), "
                "('m2', 'c', 'assistant', '2', '2026-01-01T00:00:02+00:00'), "
                "('m4', 'c', 'assistant', '4', '2026-01-01T00:00:04+00:00'), "
                "('m6', 'c', 'user', '6', '2026-01-01T00:00:05+00:00'), "
                "('m5', 'c', 'assistant', '5', '2026-01-01T00:00:05+00:00'), "
                "('m7', 'c', 'user', '7', '2026-01-01T00:00:07+00:00'), "
                "('x9', 'd', 'user', 'x', '2026-01-01T00:00:06+00:00');"),
            "");
  // Turns an answer into one line of text, the ids in the order received or the error with a
  // prefix, so that pages and failures fit into one table.
  auto ids = [&](const std::string& payload) {
    const auto answer =
        invoke_command(&state, "get_conversation_messages", json::parse_text(payload).value());
    // result is tested twice because it has two layers: whether there is an answer at all, and
    // whether that answer is a value or an error.
    if (answer.result && !*answer.result)
      return "error: " + error_of(answer);
    const json::Value list = json::parse_text(ok_of(answer)).value();
    std::string out;
    for (const auto& message : list)
      out += message.at("id").get<std::string>() + " ";
    return out;
  };
  struct Case {
    const char* payload;
    const char* ids;
  };
  // Pages of three show the walk: the newest page is "m6 m5 m7", the one before m6 is "m2 m3 m4",
  // and the one before m2 is only "m1", which is short and ends the list. A limit of 0 gives an
  // empty page, and a cursor without a limit gives everything before it. The limit
  // 18446744073709551615 is the largest 64-bit unsigned value; it must work as "no bound" and not
  // wrap to a small or negative number.
  const Case cases[] = {
      {R"({"conversationId": "c"})", "m1 m2 m3 m4 m6 m5 m7 "},
      {R"({"conversationId": "c", "limit": 3})", "m6 m5 m7 "},
      {R"({"conversationId": "c", "limit": 3, "before": "m6"})", "m2 m3 m4 "},
      // The cursor between two messages of one time: only the one stored before it.
      {R"({"conversationId": "c", "limit": 3, "before": "m5"})", "m3 m4 m6 "},
      {R"({"conversationId": "c", "limit": 3, "before": "m2"})", "m1 "},
      {R"({"conversationId": "c", "limit": 3, "before": "m1"})", ""},
      {R"({"conversationId": "c", "limit": 7})", "m1 m2 m3 m4 m6 m5 m7 "},
      {R"({"conversationId": "c", "limit": 100})", "m1 m2 m3 m4 m6 m5 m7 "},
      {R"({"conversationId": "c", "limit": 0})", ""},
      {R"({"conversationId": "c", "before": "m4"})", "m1 m2 m3 "},
      {R"({"conversationId": "c", "limit": 18446744073709551615, "before": "m3"})", "m1 m2 "},
      {R"({"conversationId": "d", "limit": 2})", "x9 "},
      // A cursor of another session or of none is an error, not an empty page.
      {R"({"conversationId": "c", "limit": 3, "before": "x9"})",
       "error: not found: Message x9 not found"},
      {R"({"conversationId": "c", "limit": 3, "before": "gone"})",
       "error: not found: Message gone not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(c.payload), c.ids) << c.payload;
  // The whole list is the answer of old, record for record.
  EXPECT_EQ(
      ok_of(invoke_command(&state, "get_conversation_messages",
                           json::parse_text(R"({"conversationId": "c"})").value())),
      ok_of(invoke_command(&state, "get_conversation_messages",
                           json::parse_text(R"({"conversationId": "c", "limit": 99})").value())));
}

// A tool as an MCP server offers it: named under the server's prefix, its origin the server.
class ServerTool : public tools::Tool {
 public:
  ServerTool(std::string name, std::string server)
      : m_name(std::move(name)), m_server(std::move(server)) {}
  // Returns the full name with the server's prefix, just as it was passed in; nothing is added
  // here.
  std::string name() const override { return m_name; }
  std::string description() const override { return ""; }
  json::Value parameters() const override { return json::Value::object(); }
  // The origin carries the server's name by itself, so a tool can be matched to its server without
  // taking its name apart.
  tools::ToolOrigin source() const override { return {m_server}; }
  // The test counts tools and does not run them, so a null result is enough.
  Result<json::Value> execute(json::Value, const tools::ToolContext&) const override {
    return json::Value();
  }

 private:
  std::string m_name;
  std::string m_server;
};

TEST_F(SetUpApplication, CreditsEachMcpServerWithItsOwnToolsOnly) {
  auto& state = start();
  // "mcp.a.b.read" of the server "a.b" also begins with "mcp.a.", the prefix of the server "a".
  for (const auto& [id, name, created] : {std::tuple{"1", "a", "2026-01-01"},
                                          {"2", "a.b", "2026-01-02"},
                                          {"3", "ab", "2026-01-03"}}) {
    // The configuration goes straight into the database and not through a command, so there is no
    // need for a program called "server-bin" to exist.
    models::McpServerConfig config;
    config.id = id;
    config.name = name;
    config.command = "server-bin";
    config.enabled = true;
    config.created_at = config.updated_at = created;
    ASSERT_TRUE(storage::db::mcp::upsert_mcp_server(*state.db, config));
  }
  // The tools are registered by hand, as if the servers had offered them. The server "ab" gets
  // none, to show the other state.
  state.with_tools([](tools::ToolRegistry& tools) {
    tools.register_tool(std::make_shared<ServerTool>("mcp.a.list", "a"));
    tools.register_tool(std::make_shared<ServerTool>("mcp.a.b.read", "a.b"));
    tools.register_tool(std::make_shared<ServerTool>("mcp.a.b.write", "a.b"));
  });
  // Asks the command anew each time and puts one server into one word, such as "a=connected:1", so
  // that a single comparison covers names, states and counts.
  auto counts = [&] {
    auto listed = json::parse_text(ok_of(invoke_command(&state, "list_configured_mcp_servers")));
    std::string out;
    for (const auto& server : listed.value()) {
      out += server["config"]["name"].get<std::string>() + "=" +
             server["status"].get<std::string>() + ":" +
             std::to_string(server["toolsCount"].get<int>()) + " ";
    }
    return out;
  };
  // Matching by the prefix "mcp.a." would credit "a" with 3 tools, its own and the two of "a.b".
  // No server process runs here, yet the two servers with registered tools are listed as
  // connected.
  EXPECT_EQ(counts(), "a=connected:1 a.b=connected:2 ab=disconnected:0 ");
  // Disconnecting "a" leaves the tools of "a.b" registered; removing "a.b" takes them.
  EXPECT_EQ(ok_of(invoke_command(&state, "disconnect_mcp_server",
                                 json::parse_text(R"({"serverName": "a"})").value())),
            "null");
  // Disconnecting keeps the configuration, so "a" is still listed, now with no tools.
  EXPECT_EQ(counts(), "a=disconnected:0 a.b=connected:2 ab=disconnected:0 ");
  // The id "2" is that of "a.b". Removing takes the configuration as well as the two tools, so the
  // server is gone from the list below.
  EXPECT_EQ(ok_of(invoke_command(&state, "remove_mcp_server",
                                 json::parse_text(R"({"id": "2"})").value())),
            "null");
  EXPECT_EQ(counts(), "a=disconnected:0 ab=disconnected:0 ");
  // The 16 built-in tools and 3 registered ones made 19; disconnecting "a" took 1 and removing
  // "a.b" took 2.
  EXPECT_EQ(state.with_tools([](tools::ToolRegistry& tools) { return tools.size(); }), 16u);
}

// Needs no fixture: HOME is set only on the command line of the started program, and the test
// process keeps its own.
TEST(CommandLine, CallsOneCommandAndExitsWithItsOutcome) {
  char pattern[] = "/tmp/zept-call-XXXXXX";
  const std::string home = mkdtemp(pattern);
  // The home path can go unquoted because the pattern above holds no spaces or other characters
  // special to the shell.
  const std::string zept =
      std::string("ZEPT_CREDENTIAL_STORE=file HOME=") + home + " " + ZEPT_BINARY + " call ";
  // Log lines go to standard error and are dropped, which leaves the answer and the echoed exit
  // code. The newline before "rc=0" is the one that ends the answer.
  EXPECT_EQ(run_shell(zept + "get_runtime_status 2>/dev/null; echo rc=$?"),
            "{\"version\":\"0.3.3\",\"activeRuns\":0,\"dbPath\":\"" + home +
                "/.zept/zept.db\",\"toolsRegistered\":16}\nrc=0\n");
  // list_runs is a command, so the first and last names show that neither another case nor a
  // hyphen for the underscore is accepted.
  for (const char* name : {"List_runs", "twelve_bytes", "list-runs"}) {
    // The exit code is echoed before grep runs, since $? would otherwise be that of grep. The
    // error text is read from its file afterwards, without the log lines.
    EXPECT_EQ(run_shell(zept + name + " >/dev/null 2>" + home + "/err; echo rc=$?; grep -v INFO " +
                        home + "/err"),
              std::string("rc=1\nCommand ") + name + " not found\n");
  }
  // Only the text is checked here, because the shell reports the status of the last command in a
  // pipe. It is the same message that the command gives inside the test process.
  EXPECT_EQ(run_shell(zept + "reset_session '{}' 2>&1 | grep -v INFO"),
            "invalid args `conversationId` for command `reset_session`: command reset_session "
            "missing required key conversationId\n");
  // A new home has no runs, and the answer is an empty array and not null.
  EXPECT_EQ(run_shell(zept + "list_runs 2>/dev/null"), "[]\n");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace zept::app
