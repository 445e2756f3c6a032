// The MCP server commands through the invoke handler, against the scripted stdio server of
// tests/support/mcp_fake.py, with header secrets in the file credential store.

#include "commands/mcp_servers.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "mcp/children.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/mcp_everything.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"
#include "support/wait_for.hpp"
#include "test_paths.hpp"

namespace zept::commands {
namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;

// The scripted server takes a log path and a mode after its own path; stdio() builds that list.
const fs::path k_fake = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "mcp_fake.py";
// Eight bullets, whatever the length of the hidden value: the tests expect this same text for
// "Bearer s3cret" and for "Bearer s3cr3t-token".
const std::string k_mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Commands run on a state set up over a temporary home, and their effects are read from four
// sides: the command's answer, the tool listing, the database through sqlite3, and the credential
// store. The fake servers are real child processes that log to one file in that home, which is how
// a test learns their pids.
class McpServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before app::setup(), so the state is built with the file store already chosen.
    setenv("ZEPT_CREDENTIAL_STORE", "file", 1);
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  void TearDown() override {
    // The state goes first, then the servers still running are ended, so no child outlives its
    // test. The temporary home is a member and is removed only after this, so the log's directory
    // is still there while they end. The variable belongs to the whole process and would otherwise
    // reach later tests.
    m_state.reset();
    zept::mcp::end_all_servers();
    unsetenv("ZEPT_CREDENTIAL_STORE");
  }

  // The servers of a test share one log, and the mode alone selects how each behaves.
  json::Value stdio(const std::string& mode) const {
    return json::Value::array({k_fake.string(), (m_home.path() / "received.log").string(), mode});
  }
  // The payload of save_mcp_server for a stdio server. Tests change single fields afterwards, such
  // as the transport and url for a remote one. Saving an id a second time updates that server,
  // which the rename and header tests use.
  json::Value config(const std::string& id, const std::string& name, bool enabled,
                     json::Value headers = nullptr) const {
    return json::Value{{"config",
                        {{"id", id},
                         {"name", name},
                         {"transport", "stdio"},
                         {"command", testing_support::k_fake_python},
                         {"args", stdio("normal")},
                         {"url", nullptr},
                         {"headers", headers},
                         {"enabled", enabled},
                         {"autoStart", false},
                         {"createdAt", "2026-01-01T00:00:00+00:00"},
                         {"updatedAt", "2026-01-01T00:00:00+00:00"}}}};
  }
  std::string call(std::string_view command, json::Value payload) {
    // The limit is generous because some calls only answer once a handshake has timed out.
    return ok_of(
        invoke_command(m_state.get(), command, std::move(payload), std::chrono::seconds(60)));
  }
  std::string error(std::string_view command, json::Value payload) {
    return error_of(
        invoke_command(m_state.get(), command, std::move(payload), std::chrono::seconds(60)));
  }
  // Goes through the list_tools command, so it sees what a client sees. The order of the listing
  // is kept, so comparing two results also notices a tool that moved or appears twice.
  std::vector<std::string> tool_names() {
    std::vector<std::string> names;
    const auto tools = json::parse_text(call("list_tools", json::Value::object())).value();
    for (const auto& tool : tools) {
      names.push_back(tool["name"].get<std::string>());
    }
    return names;
  }
  // What the credential store holds for the server.
  std::string stored_secret(const std::string& id) {
    auto read = m_state->keychain.secret_store()->read("mcp:" + id);
    if (!read)
      return "<error: " + read.error().text() + ">";
    return *read ? **read : "<none>";
  }
  bool has_tool(const std::string& name) {
    const auto names = tool_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // The pids the fake servers wrote to their log, in the order they started.
  std::vector<int> fake_pids() const {
    std::vector<int> pids;
    const std::string log = testing_support::read_file_text(m_home.path() / "received.log");
    for (auto line : text::split(log, '\n')) {
      // A line "pid 4711" gives 4711. A command that could not be spawned leaves no line, so the
      // list covers only the servers that really started.
      if (line.starts_with("pid "))
        pids.push_back(std::stoi(std::string(line.substr(4))));
    }
    return pids;
  }
  // Whether the process is gone and reaped (no /proc entry left) before the deadline.
  static bool reaped_within(int pid, std::chrono::milliseconds limit) {
    // A process that has ended but was not waited for is a zombie and keeps its /proc entry, so
    // the entry's absence shows both the end and the reaping. Polling is needed because the ending
    // may still be under way when a command answers.
    const auto deadline = Clock::now() + limit;
    const fs::path entry = "/proc/" + std::to_string(pid);
    while (fs::exists(entry) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Looked up once more after the loop, so an entry that vanished during the last sleep still
    // counts as gone.
    return !fs::exists(entry);
  }

  // Built before SetUp runs, so app::setup() already works in the temporary home.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

// Follows a connection from the command's answer through the listing to a real call of the tool,
// then checks that reconnecting replaces only the server's own tools.
TEST_F(McpServerCommands, ConnectRegistersTheServersToolsForRuns) {
  const json::Value request = {{"request",
                                {{"server_name", "fx"},
                                 {"transport", "stdio"},
                                 {"command", testing_support::k_fake_python},
                                 {"args", stdio("normal")}}}};
  EXPECT_EQ(call("connect_mcp_server", request), R"({"server_name":"fx","tools_registered":3})");
  auto tools = json::parse_text(call("list_tools", json::Value::object())).value();
  bool found = false;
  for (const auto& tool : tools) {
    if (tool["name"] != "mcp.fx.echo")
      continue;
    found = true;
    EXPECT_EQ(tool["source"], "local_mcp");
    EXPECT_EQ(tool["description"], "Echoes the message");
  }
  EXPECT_TRUE(found) << tools.dump();
  // The tool is taken out of the registry first and executed after with_tools has returned, so the
  // wait for the server's answer does not happen inside the registry access.
  auto tool = m_state->with_tools([](tools::ToolRegistry& r) { return r.get("mcp.fx.echo"); });
  ASSERT_TRUE(tool);
  auto echoed = tool->execute(json::Value{{"message", "hi"}}, tools::ToolContext{});
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: hi");

  // Another server whose name extends this one keeps its tools when this one reconnects.
  json::Value nested = request;
  // The tools of "fx.b" are named "mcp.fx.b.…" and so also begin with "mcp.fx.". Clearing the old
  // tools of "fx" by that prefix alone would take them too, which the reconnect of "fx" below
  // would reveal.
  nested["request"]["server_name"] = "fx.b";
  EXPECT_EQ(call("connect_mcp_server", nested), R"({"server_name":"fx.b","tools_registered":3})");
  EXPECT_EQ(call("connect_mcp_server", request), R"({"server_name":"fx","tools_registered":3})");
  EXPECT_TRUE(has_tool("mcp.fx.b.echo")) << ::testing::PrintToString(tool_names());
  EXPECT_TRUE(has_tool("mcp.fx.echo"));
}

// Each failing request uses the name of a server that is already connected, so a failure that
// dropped the old tools before the new connection stood would show in the listing.
TEST_F(McpServerCommands, FailedConnectionsLeaveTheRegistryAsItWas) {
  const json::Value good = {{"request",
                             {{"server_name", "fx"},
                              {"command", testing_support::k_fake_python},
                              {"args", stdio("normal")}}}};
  ASSERT_EQ(call("connect_mcp_server", good), R"({"server_name":"fx","tools_registered":3})");
  const auto before = tool_names();
  // The cases run from a refused request through a failed spawn to servers that start and then
  // fail. With "sse" a url is demanded even though a command is given, and a request without a
  // transport is treated as stdio.
  const struct {
    json::Value request;
    std::string error;
  } cases[] = {
      {{{"server_name", "fx"}, {"transport", "stdio"}},
       "validation error: command is required for stdio transport"},
      {{{"server_name", "fx"}, {"transport", "sse"}, {"command", testing_support::k_fake_python}},
       "validation error: url is required for SSE transport"},
      {{{"server_name", "fx"}, {"command", "no-such-program"}},
       "MCP spawn 'no-such-program': No such file or directory"},
      {{{"server_name", "fx"},
        {"command", testing_support::k_fake_python},
        {"args", stdio("exit_on_list")}},
       "MCP server closed"},
      {{{"server_name", "fx"},
        {"command", testing_support::k_fake_python},
        {"args", stdio("silent")}},
       "MCP handshake timed out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("connect_mcp_server", json::Value{{"request", c.request}}), c.error);
    // Compares the whole listing, so neither a lost tool of the first connection nor a leftover of
    // the failed one passes.
    EXPECT_EQ(tool_names(), before);
    // Every server started for a failed connection is ended and reaped; the first still serves.
    const auto pids = fake_pids();
    // Starts at 1 because entry 0 is the good server, which has to keep running. The first three
    // cases start no fake server, so the loop has nothing to check there; later rounds look again
    // at the servers of earlier cases.
    for (std::size_t i = 1; i < pids.size(); ++i) {
      EXPECT_TRUE(reaped_within(pids[i], std::chrono::seconds(10))) << c.error << " " << pids[i];
    }
  }
  // The earlier connection still serves.
  auto tool = m_state->with_tools([](tools::ToolRegistry& r) { return r.get("mcp.fx.echo"); });
  // Being listed is not enough: a call shows that the process and its pipes survived the failures.
  ASSERT_TRUE(tool);
  EXPECT_TRUE(tool->execute(json::Value{{"message", "again"}}, tools::ToolContext{}));
}

// Walks one server, "s1", through its life: saved, switched off and on, renamed and removed. The
// tool listing is checked along the way, because the registry has to follow the stored
// configuration.
TEST_F(McpServerCommands, SaveToggleRenameAndRemove) {
  // Saving an enabled server connects it within the same call, so the answer already carries the
  // status and the tool count.
  auto saved = json::parse_text(call("save_mcp_server", config("s1", "files", true))).value();
  EXPECT_EQ(saved["status"], "connected");
  EXPECT_EQ(saved["toolsCount"], 3);
  EXPECT_TRUE(has_tool("mcp.files.echo"));

  auto off =
      json::parse_text(call("toggle_mcp_server", {{"id", "s1"}, {"enabled", false}})).value();
  EXPECT_EQ(off["status"], "disconnected");
  // The answer carries the stored configuration next to the live status, and both have to change.
  EXPECT_EQ(off["config"]["enabled"], false);
  EXPECT_FALSE(has_tool("mcp.files.echo"));
  auto on = json::parse_text(call("toggle_mcp_server", {{"id", "s1"}, {"enabled", true}})).value();
  EXPECT_EQ(on["status"], "connected");
  EXPECT_EQ(error("toggle_mcp_server", {{"id", "nope"}, {"enabled", true}}),
            "not found: MCP server nope not found");

  // A rename takes the old name's tools away.
  auto renamed = json::parse_text(call("save_mcp_server", config("s1", "docs", true))).value();
  // The id is still "s1" and only the name differs, so this is an update. The tools are registered
  // under the server's name, so the old ones have to be removed explicitly.
  EXPECT_EQ(renamed["status"], "connected");
  EXPECT_FALSE(has_tool("mcp.files.echo"));
  EXPECT_TRUE(has_tool("mcp.docs.echo"));

  // A server whose handshake fails is stored, enabled, and reported.
  json::Value failing = config("s2", "mute", true);
  // A failed connection does not fail the save: the command succeeds and puts the failure into the
  // answer's status, so the user keeps the configuration and can correct it.
  failing["config"]["args"] = stdio("exit_on_list");
  auto reported = json::parse_text(call("save_mcp_server", failing)).value();
  EXPECT_EQ(reported["status"], "error");
  EXPECT_EQ(reported["errorMessage"], "MCP server closed");
  // Read from the table, since the answer alone would not show that the row was kept and left
  // enabled.
  EXPECT_EQ(testing_support::run_sqlite3(m_home.database_path(),
                                         "SELECT enabled FROM mcp_servers WHERE id = 's2';")
                .output,
            "1\n");
  // A name another server has is refused before anything connects.
  EXPECT_NE(error("save_mcp_server", config("s3", "docs", true)).find("UNIQUE"), std::string::npos);

  EXPECT_EQ(call("remove_mcp_server", {{"id", "s1"}}), "null");
  // The server was connected when it was removed, so removing has to take its tools away as well
  // as its row.
  EXPECT_FALSE(has_tool("mcp.docs.echo"));
}

// The error of a failed connection has to outlive the call that met it, so that a later listing
// can show it. The test follows when such an error appears and when it goes.
TEST_F(McpServerCommands, AServerThatDidNotConnectIsListedWithItsLastError) {
  // Each server as the listing shows it: "status: error text", "-" for none.
  auto listed = [&] {
    std::map<std::string, std::string> out;
    const auto all =
        json::parse_text(call("list_configured_mcp_servers", json::Value::object())).value();
    for (const auto& server : all) {
      const auto& error = server["errorMessage"];
      // Keyed by the server's name. A server absent from the listing makes at() throw further
      // down, which fails the test.
      out[server["config"]["name"].get<std::string>()] =
          server["status"].get<std::string>() + ": " +
          (error.is_null() ? std::string("-") : error.get<std::string>());
    }
    return out;
  };
  using Listing = std::map<std::string, std::string>;
  json::Value missing = config("m1", "missing", true);
  missing["config"]["command"] = "/nonexistent/bin";
  // The path does not exist, so the spawn itself fails and no arguments are needed.
  missing["config"]["args"] = json::Value::array();
  json::Value slow = config("m2", "slow", true);
  slow["config"]["args"] = stdio("silent");
  EXPECT_EQ(json::parse_text(call("save_mcp_server", missing)).value()["status"], "error");
  EXPECT_EQ(json::parse_text(call("save_mcp_server", slow)).value()["status"], "error");
  // Comparing the whole map shows that each server keeps its own error and that no other server is
  // listed.
  EXPECT_EQ(listed(),
            (Listing{{"missing", "error: MCP spawn '/nonexistent/bin': No such file or directory"},
                     {"slow", "error: MCP handshake timed out"}}));

  // Switched off, a server has no error; a failing switch on brings it back; a working
  // connection clears it; a removed server takes its error along.
  call("toggle_mcp_server", {{"id", "m1"}, {"enabled", false}});
  // The server is off by choice now, so the old failure no longer describes it.
  EXPECT_EQ(listed().at("missing"), "disconnected: -");
  call("toggle_mcp_server", {{"id", "m1"}, {"enabled", true}});
  EXPECT_EQ(listed().at("missing"),
            "error: MCP spawn '/nonexistent/bin': No such file or directory");
  // The same id with a working mode: the successful connection has to clear the timeout noted for
  // it.
  slow["config"]["args"] = stdio("normal");
  EXPECT_EQ(json::parse_text(call("save_mcp_server", slow)).value()["status"], "connected");
  EXPECT_EQ(listed().at("slow"), "connected: -");
  call("remove_mcp_server", {{"id", "m1"}});
  // The removed id is used again, this time disabled, so no connection is tried that could produce
  // a new error. Any error shown now would be left from before the removal.
  missing["config"]["enabled"] = false;
  call("save_mcp_server", missing);
  EXPECT_EQ(listed().at("missing"), "disconnected: -");
}

// A header's value goes to the credential store, while the table and the answers hold its name
// with the mask. The test checks these places after saving, after sending the mask back, and after
// a change and a removal.
TEST_F(McpServerCommands, HeaderValuesLiveInTheCredentialStoreOnly) {
  // Saved disabled, so nothing connects to the url and only the storing is tested.
  json::Value remote = config("r1", "remote", false, {{"Authorization", "Bearer s3cret"}});
  remote["config"]["transport"] = "sse";
  remote["config"]["url"] = "http://127.0.0.1:9/mcp";
  auto saved = json::parse_text(call("save_mcp_server", remote)).value();
  EXPECT_EQ(saved["config"]["headers"]["Authorization"], k_mask);
  const auto column =
      testing_support::run_sqlite3(m_home.database_path(),
                                   "SELECT headers FROM mcp_servers WHERE id = 'r1';")
          .output;
  EXPECT_EQ(column.find("s3cret"), std::string::npos) << column;
  // The mask is looked for as well as the missing secret: an empty column would pass the check
  // above but lose the header's name.
  EXPECT_NE(column.find(k_mask), std::string::npos) << column;
  // The server's headers are stored together as one JSON object in a single entry.
  EXPECT_EQ(stored_secret("r1"), R"({"Authorization":"Bearer s3cret"})");
  auto listed =
      json::parse_text(call("list_configured_mcp_servers", json::Value::object())).value();
  EXPECT_EQ(listed[0]["config"]["headers"]["Authorization"], k_mask);

  // Sent back unchanged, the mask keeps the stored value; a masked header never stored fails.
  remote["config"]["headers"] = {{"Authorization", k_mask}};
  // A client only ever gets the mask, so it sends the mask back when the user edits something
  // else. Storing it as it comes would overwrite the real value with bullets.
  call("save_mcp_server", remote);
  EXPECT_EQ(stored_secret("r1"), R"({"Authorization":"Bearer s3cret"})");
  // "X-Other" has nothing stored that its mask could stand for, so the save is refused rather than
  // keeping bullets as a value. The error names that header and not "Authorization", whose value
  // is known.
  remote["config"]["headers"] = {{"Authorization", k_mask}, {"X-Other", k_mask}};
  EXPECT_EQ(error("save_mcp_server", remote),
            "validation error: MCP header 'X-Other' has no stored value; enter it again");

  // A changed value replaces the stored one.
  remote["config"]["headers"] = {{"Authorization", "Bearer n3w"}};
  call("save_mcp_server", remote);
  EXPECT_EQ(stored_secret("r1"), R"({"Authorization":"Bearer n3w"})");

  EXPECT_EQ(call("remove_mcp_server", {{"id", "r1"}}), "null");
  // Removing the server also deletes its secret. A failing store would read "<error: …>" here, so
  // this shows a real absence.
  EXPECT_EQ(stored_secret("r1"), "<none>");
}

// The stored value has to be put back in place of the mask when a request goes out. Only the
// receiving end can show that, so the test runs an HTTP server of its own and looks at what
// arrives.
TEST_F(McpServerCommands, TheStoredHeaderValueIsWhatAnHttpServerReceives) {
  // An HTTP MCP server on a loopback port that notes the headers of every request.
  httplib::Server server;
  // The handler runs on the HTTP server's threads while the test reads from its own, so access to
  // the noted headers is locked.
  std::mutex mutex;
  std::vector<httplib::Headers> seen;
  server.Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request.headers);
    }
    const auto message = json::parse_text(request.body).value();
    // An empty object is answer enough for the other methods; only the listing needs content, here
    // a single tool.
    json::Value result = json::Value::object();
    if (message["method"] == "tools/list") {
      result = {{"tools", json::Value::array({{{"name", "read"}}})}};
    }
    response.set_content(
        json::dump({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
        "application/json");
  });
  // Bound before the thread starts, so the port is known for the url and a free one is picked by
  // the system.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // Listening begins on the other thread, so a save sent right away could arrive before the server
  // is running.
  ASSERT_TRUE(testing_support::wait_for([&] { return server.is_running(); }))
      << "the fake MCP server did not start";
  // What the last request carried under `name`, and how many requests there were.
  auto last = [&](const std::string& name) {
    std::lock_guard lock(mutex);
    if (seen.empty())
      return std::string("<no request>");
    // A header can occur more than once, so all its values are joined. If both the mask and the
    // real value were sent, the result would read "a | b" and fail the comparison.
    const auto [first, end] = seen.back().equal_range(name);
    std::string values;
    for (auto it = first; it != end; ++it)
      values += (values.empty() ? "" : " | ") + it->second;
    return values;
  };

  json::Value remote = config("h1", "web", true, {{"Authorization", "Bearer s3cr3t-token"}});
  remote["config"]["transport"] = "sse";
  remote["config"]["url"] = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  auto saved = json::parse_text(call("save_mcp_server", remote)).value();
  EXPECT_EQ(saved["status"], "connected") << saved.dump();
  EXPECT_EQ(saved["config"]["headers"]["Authorization"], k_mask);
  // The client's answer shows the mask while the server received the real value: the two sides of
  // one save.
  EXPECT_EQ(last("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(last("Content-Type"), "application/json");
  EXPECT_EQ(last("Accept"), "application/json, text/event-stream");

  // The listed configuration saved back unchanged still sends the stored value.
  auto listed =
      json::parse_text(call("list_configured_mcp_servers", json::Value::object())).value();
  // The listing holds the mask, so this is what a client does when it saves a configuration it has
  // just read. The save connects again, and the last request has to carry the stored value.
  call("save_mcp_server", {{"config", listed[0]["config"]}});
  EXPECT_EQ(last("Authorization"), "Bearer s3cr3t-token");
  remote["config"]["headers"] = {{"Authorization", "Bearer n3w"}};
  call("save_mcp_server", remote);
  EXPECT_EQ(last("Authorization"), "Bearer n3w");
  // Nothing of the value reaches the table.
  EXPECT_EQ(testing_support::run_sqlite3(m_home.database_path(),
                                         "SELECT count(*) FROM mcp_servers WHERE headers LIKE "
                                         "'%s3cr3t%' OR headers LIKE '%n3w%';")
                .output,
            "0\n");
  // Removed while the HTTP server still answers, so the connection does not outlive its other end.
  call("remove_mcp_server", {{"id", "h1"}});
  // Makes the listening call return; without it the join below would wait forever.
  server.stop();
  serving.join();
}

// A row can hold its header values in clear text. Setup has to move them to the credential store,
// so the test writes such a row and starts the state again.
TEST_F(McpServerCommands, AClearHeaderRowIsMaskedAndItsValueStoredAtTheNextStart) {
  // Inserted with sqlite3 directly, since the save command would have masked the value. The row is
  // disabled, so setup has no reason to connect to its url.
  const auto inserted = testing_support::run_sqlite3(
      m_home.database_path(),
      "INSERT INTO mcp_servers (id, name, transport, url, headers, enabled, auto_start, "
      "created_at, updated_at) VALUES ('old', 'old', 'sse', 'http://127.0.0.1:9/mcp', "
      "'{\"Authorization\":\"Bearer cl3ar\"}', 0, 0, '2025-01-01T00:00:00+00:00', "
      "'2025-01-01T00:00:00+00:00');");
  ASSERT_EQ(inserted.status, 0) << inserted.output;
  // The first state is released before the second setup, as at a real restart, so two states do
  // not share the database.
  m_state.reset();
  auto state = app::setup();
  ASSERT_TRUE(state) << state.error().display();
  m_state = std::move(*state);
  const auto column =
      testing_support::run_sqlite3(m_home.database_path(),
                                   "SELECT headers FROM mcp_servers WHERE id = 'old';")
          .output;
  // The header's name stays in the table and only its value is replaced, so the listing can still
  // show which headers are set.
  EXPECT_EQ(column, "{\"Authorization\":\"" + k_mask + "\"}\n");
  EXPECT_EQ(stored_secret("old"), R"({"Authorization":"Bearer cl3ar"})");
}

// Uses a server that does not end on SIGTERM, the hardest one to get rid of, so a disconnect that
// only asked politely would leave it running.
TEST_F(McpServerCommands, DisconnectRemovesTheToolsAndEndsTheServer) {
  const json::Value request = {{"request",
                                {{"server_name", "fx"},
                                 {"command", testing_support::k_fake_python},
                                 {"args", stdio("ignore_term")}}}};
  ASSERT_EQ(call("connect_mcp_server", request), R"({"server_name":"fx","tools_registered":3})");
  // Makes sure that a pid was logged before the last check takes the first entry.
  ASSERT_EQ(fake_pids().size(), 1u);
  // This command takes "serverName", whereas the connect request spells it "server_name".
  EXPECT_EQ(call("disconnect_mcp_server", {{"serverName", "fx"}}), "null");
  EXPECT_FALSE(has_tool("mcp.fx.echo"));
  // It ignores SIGTERM: the ending kills it after its grace and reaps it.
  EXPECT_TRUE(reaped_within(fake_pids()[0], std::chrono::seconds(10)));
}

TEST_F(McpServerCommands, TheCatalogIsFixed) {
  const auto first = call("list_marketplace_extensions", json::Value::object());
  // Compares the raw text, so the order of entries and keys has to stay the same too.
  EXPECT_EQ(call("list_marketplace_extensions", json::Value::object()), first);
  auto catalog = json::parse_text(first).value();
  ASSERT_EQ(catalog.size(), 5u);
  EXPECT_EQ(catalog[0]["id"], "python-datascience");
  // A list without entries is an empty array, but an absent endpoint is null; a client has to
  // handle both.
  EXPECT_EQ(catalog[0]["envVars"], json::Value::array());
  EXPECT_TRUE(catalog[0]["defaultEndpoint"].is_null());
  // The size counts UTF-8 bytes, not characters, so it also notices a character that was replaced
  // or encoded differently.
  EXPECT_EQ(catalog[2]["envVars"][0]["description"].get<std::string>().size(), 53u);
  EXPECT_EQ(catalog[2]["category"], catalog[4]["category"]);
  EXPECT_TRUE(
      first.starts_with(R"([{"id":"python-datascience","name":"Python Data Science Engine",)"))
      << first;
}

// Runs under tests/security/with_secret_service.sh (ctest "keychain_secret_service"), where the
// credential store is the Secret Service and other clients read what the save stored.
TEST(SecretService, HoldsTheHeaderMapOfASavedMcpServer) {
  // Without that session the test would need a Secret Service that may be absent, or would write
  // into the user's own, so it is skipped.
  if (std::getenv("ZEPT_TEST_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "needs the Secret Service session of with_secret_service.sh";
  }
  // The fixture above is not used because it selects the file store, which would bypass the
  // service under test.
  testing_support::TempHome home;
  auto state = app::setup();
  ASSERT_TRUE(state) << state.error().display();
  const json::Value saved = {{"config",
                              {{"id", "ss1"},
                               {"name", "web"},
                               {"transport", "sse"},
                               {"command", nullptr},
                               {"args", nullptr},
                               {"url", "http://127.0.0.1:9/mcp"},
                               {"headers", {{"Authorization", "Bearer s3cr3t-token"}}},
                               {"enabled", false},
                               {"autoStart", false},
                               {"createdAt", "2026-01-01T00:00:00+00:00"},
                               {"updatedAt", "2026-01-01T00:00:00+00:00"}}}};
  // Saved disabled, so only the storing of the headers is exercised.
  ok_of(invoke_command(state->get(), "save_mcp_server", saved));
  // An independent client looks the entry up by its attributes. The account is the same "mcp:" and
  // id that stored_secret() reads, so a change of that key has to be made in both places.
  const std::string lookup = "secret-tool lookup service zept account mcp:ss1";
  EXPECT_EQ(testing_support::run_shell(lookup), R"({"Authorization":"Bearer s3cr3t-token"})");
  ok_of(invoke_command(state->get(), "remove_mcp_server", {{"id", "ss1"}}));
  // After the removal the lookup prints nothing, so the secret is gone from the service and not
  // just from the program's view.
  EXPECT_EQ(testing_support::run_shell(lookup), "");
}

}  // namespace
}  // namespace zept::commands
