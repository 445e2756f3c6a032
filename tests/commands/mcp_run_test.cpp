// Agent runs in the real `zept --serve` that call a tool of a connected MCP server: the model is
// the fake chat-completions server reached as the local provider "ollama", the MCP server the
// scripted fake of tests/support/mcp_fake.py (or the real one from npm), and what the run stored
// is read with the sqlite3 command line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_model_server.hpp"
#include "support/file_text.hpp"
#include "support/loopback_client.hpp"
#include "support/mcp_everything.hpp"
#include "support/openai_script.hpp"
#include "support/openai_tool_script.hpp"
#include "support/run_shell.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path k_support = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support";
const fs::path k_fake = k_support / "mcp_fake.py";
const fs::path k_everything = everything_server();

// A home whose database has the fake model server as its local provider, one profile on it, and
// a running `zept --serve` over it.
class McpRunThroughServe {
 public:
  explicit McpRunThroughServe(std::vector<FakeResponse> model_answers)
      : model({openai::stream_text({"unused"})}) {
    model.script("model-a", std::move(model_answers));
    run_shell("ZEPT_CREDENTIAL_STORE=file HOME='" + home.path().string() + "' " + ZEPT_BINARY +
              " call list_agents >/dev/null 2>&1");
    const auto script =
        "INSERT OR REPLACE INTO model_providers (id, name, kind, base_url, enabled) VALUES "
        "('ollama', 'Ollama', 'ollama', '" +
        model.root() +
        "/v1', 1);\n"
        "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
        "('local-a', 'Local A', 'ollama', 'model-a');\n";
    EXPECT_EQ(run_sqlite3(database(), script).status, 0);
    serve = std::make_unique<ServeProcess>(home.path());
    started = serve->wait_for_address();
  }
  ~McpRunThroughServe() {
    if (started)
      serve->stop(SIGTERM);
  }

  std::string call(std::string_view command, const json::Value& body,
                   std::chrono::milliseconds timeout = 60s) {
    return bridge_call(serve->port, serve->token, command, json::dump(body), timeout);
  }
  std::string allow(const std::string& tool) {
    return call("set_permission",
                {{"toolName", tool}, {"level", "external_action"}, {"decision", "allow"}});
  }
  static json::Value run_request(const std::string& input) {
    return {{"request",
             {{"agentId", "assistant-agent"}, {"input", input}, {"modelProfileId", "local-a"}}}};
  }
  std::string database() const { return (home.path() / ".zept" / "zept.db").string(); }
  std::string sql(const std::string& query) { return run_sqlite3(database(), query).output; }
  // The stored payloads of one event type of a run, one per line.
  std::string payloads(const std::string& run_id, const std::string& type) {
    return sql("SELECT payload_json FROM run_events WHERE run_id = '" + run_id +
               "' AND event_type = '" + type + "' ORDER BY sequence;");
  }
  std::vector<json::Value> model_bodies() {
    std::vector<json::Value> bodies;
    for (const auto& request : model.requests())
      bodies.push_back(*json::parse_text(request.body));
    return bodies;
  }

  TempDir home;
  FakeModelServer model;
  std::unique_ptr<ServeProcess> serve;
  bool started = false;
};

// The lines the fake MCP server received, without the lines it wrote of its own.
std::vector<std::string> received(const fs::path& log) {
  std::vector<std::string> lines;
  const std::string written = read_file_text(log);
  for (auto line : text::split(written, '\n')) {
    if (!line.empty() && !line.starts_with("pid ") && !line.starts_with("late answered ")) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

json::Value connect_request(const std::string& name, const std::string& command,
                            std::vector<std::string> args) {
  return {{"request",
           {{"server_name", name},
            {"transport", "stdio"},
            {"command", command},
            {"args", std::move(args)}}}};
}

TEST(McpRun, TheModelCallsAnMcpToolByItsWireNameAndGetsTheServersResult) {
  McpRunThroughServe fixture(
      {openai::stream_tool_calls({{"call_1", "mcp_fx_echo", R"({"message":"hi"})"}}),
       openai::stream_text({"The server said hi."})});
  ASSERT_TRUE(fixture.started);
  const fs::path log = fixture.home.path() / "received.log";
  ASSERT_EQ(
      fixture.call("connect_mcp_server",
                   connect_request("fx", "python3", {k_fake.string(), log.string(), "normal"})),
      R"({"server_name":"fx","tools_registered":3})");
  // The listing: the entry without a name skipped, one without a schema given the default.
  const auto listed = *json::parse_text(fixture.call("list_tools", json::Value::object()));
  std::map<std::string, json::Value> mcp_tools;
  for (const auto& tool : listed) {
    if (tool["name"].get<std::string>().starts_with("mcp."))
      mcp_tools[tool["name"]] = tool;
  }
  ASSERT_EQ(mcp_tools.size(), 3u) << json::dump(listed);
  EXPECT_EQ(mcp_tools["mcp.fx.echo"]["source"], "local_mcp");
  EXPECT_EQ(mcp_tools["mcp.fx.echo"]["description"], "Echoes the message");
  EXPECT_EQ(mcp_tools["mcp.fx.slow"]["description"], "Answers after a minute");
  EXPECT_EQ(json::dump(mcp_tools["mcp.fx.slow"]["inputSchema"]),
            R"({"properties":{},"type":"object"})");
  ASSERT_EQ(fixture.allow("mcp.fx.echo"), "null");

  auto answer = json::parse_text(
      fixture.call("start_agent_run", McpRunThroughServe::run_request("Echo hi"), 120s));
  ASSERT_TRUE(answer && answer->is_object()) << json::dump(answer.value_or(nullptr));
  EXPECT_EQ((*answer)["status"], "completed");
  EXPECT_TRUE((*answer)["output"].get<std::string>().ends_with("The server said hi."))
      << (*answer)["output"];
  const std::string run_id = (*answer)["id"];

  // The first request offers the tool under its wire name with the server's schema.
  const auto bodies = fixture.model_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const json::Value* offered = nullptr;
  for (const auto& tool : bodies[0]["tools"]) {
    if (tool["function"]["name"] == "mcp_fx_echo")
      offered = &tool;
  }
  ASSERT_NE(offered, nullptr) << json::dump(bodies[0]["tools"]);
  EXPECT_EQ(
      json::dump((*offered)["function"]["parameters"]),
      R"({"properties":{"message":{"type":"string"}},"required":["message"],"type":"object"})");

  const auto lines = received(log);
  ASSERT_EQ(lines.size(), 5u) << text::join(lines, "\n");
  // The handshake byte for byte, the listing, and the answer to the server's own "ping",
  // undisturbed by the log text and the invalid UTF-8 line the server wrote between them.
  const std::vector<std::string> opening = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"zept","version":"0.1.0"},"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":900,"result":{}})",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), opening);
  EXPECT_EQ(
      lines[4],
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"message":"hi"},"name":"echo"}})");

  EXPECT_EQ(fixture.payloads(run_id, "tool_call"),
            R"({"arguments":{"message":"hi"},"id":"call_1","name":"mcp.fx.echo"})"
            "\n");
  EXPECT_EQ(fixture.payloads(run_id, "tool_result"),
            R"({"content":{"content":[{"text":"Echo: hi","type":"text"}]},"isError":false,)"
            R"("name":"mcp.fx.echo","toolCallId":"call_1"})"
            "\n");

  // The second request hands the result back as compact JSON, under the call's id.
  const auto& messages = bodies[1]["messages"];
  const json::Value& tool_message = messages.back();
  EXPECT_EQ(json::dump(tool_message),
            R"({"content":"{\"content\":[{\"text\":\"Echo: hi\",\"type\":\"text\"}]}",)"
            R"("role":"tool","tool_call_id":"call_1"})");
  EXPECT_EQ(fixture.sql("SELECT status FROM runs WHERE id = '" + run_id + "';"), "completed\n");
}

TEST(McpRun, ACancelEndsAWaitingMcpCallAndTheLateAnswerIsDropped) {
  McpRunThroughServe fixture({openai::stream_tool_calls({{"call_1", "mcp_fx_slow", "{}"}}),
                              openai::stream_text({"unreached"})});
  ASSERT_TRUE(fixture.started);
  const fs::path log = fixture.home.path() / "received.log";
  ASSERT_EQ(fixture.call("connect_mcp_server",
                         connect_request("fx", "python3", {k_fake.string(), log.string(), "late"})),
            R"({"server_name":"fx","tools_registered":3})");
  ASSERT_EQ(fixture.allow("mcp.fx.slow"), "null");

  auto run = std::async(std::launch::async, [&] {
    return fixture.call("start_agent_run", McpRunThroughServe::run_request("Be slow"), 120s);
  });
  // The call has reached the server: the run waits for its answer.
  ASSERT_TRUE(within(60s, [&] { return received(log).size() == 5; }));
  const std::string run_id(text::trim_unicode(fixture.sql("SELECT id FROM runs;")));
  ASSERT_EQ(run_id.size(), 36u) << run_id;

  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(fixture.call("cancel_agent_run", {{"runId", run_id}}), "true");
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(run.get(), "\"cancelled\"");
  // The server answers 2 s after the call; the run ended well before that.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
  EXPECT_EQ(fixture.sql("SELECT status FROM runs;"), "cancelled\n");
  // The call ends as cancelled and the run ends at the next iteration head.
  EXPECT_EQ(fixture.payloads(run_id, "tool_result"),
            R"({"content":{"error":"cancelled"},"isError":true,"name":"mcp.fx.slow",)"
            R"("toolCallId":"call_1"})"
            "\n");
  EXPECT_EQ(fixture.payloads(run_id, "error"), R"({"message":"cancelled"})"
                                               "\n");

  // The late answer finds no one waiting: nothing of it is stored, and the connection goes on.
  ASSERT_TRUE(within(60s, [&] {
    return read_file_text(log).find("late answered 3") != std::string::npos;
  })) << read_file_text(log);
  EXPECT_EQ(fixture.sql(R"(SELECT count(*) FROM run_events WHERE payload_json LIKE '%"late"%';)"),
            "0\n");
  EXPECT_EQ(fixture.model_bodies().size(), 1u);
  EXPECT_NE(fixture.call("list_tools", json::Value::object()).find("mcp.fx.echo"),
            std::string::npos);
}

// A server's 30 MiB error text reaches the run's event, its storage and the model's next request
// cut to the bound of a tool's text, with the cut said.
TEST(McpRun, AHugeErrorTextOfAServerIsCutWhereverItGoes) {
  McpRunThroughServe fixture({openai::stream_tool_calls({{"call_1", "mcp_fx_fail", "{}"}}),
                              openai::stream_text({"It failed."})});
  ASSERT_TRUE(fixture.started);
  const fs::path log = fixture.home.path() / "received.log";
  ASSERT_EQ(
      fixture.call("connect_mcp_server",
                   connect_request("fx", "python3", {k_fake.string(), log.string(), "huge_error"})),
      R"({"server_name":"fx","tools_registered":3})");
  ASSERT_EQ(fixture.allow("mcp.fx.fail"), "null");

  auto answer = json::parse_text(
      fixture.call("start_agent_run", McpRunThroughServe::run_request("Fail big"), 120s));
  ASSERT_TRUE(answer && answer->is_object()) << json::dump(answer.value_or(nullptr));
  EXPECT_EQ((*answer)["status"], "completed");
  const std::string run_id = (*answer)["id"];

  constexpr std::size_t k_bound = 1024 * 1024;
  constexpr std::size_t k_sent = 30 * 1024 * 1024;
  const std::string cut = std::string(k_bound, 'E') +
                          "\n[output truncated: " + std::to_string(k_sent - k_bound) +
                          " more bytes]";
  const auto stored = json::parse_text(fixture.payloads(run_id, "tool_result"));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["isError"], true);
  EXPECT_TRUE((*stored)["content"]["error"] == cut);
  EXPECT_LT(std::stoull(fixture.sql("SELECT max(length(payload_json)) FROM run_events WHERE "
                                    "run_id = '" +
                                    run_id + "';")),
            k_bound + 1024);
  const auto bodies = fixture.model_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[1]["messages"].back()["content"] == json::dump({{"error", cut}}));
}

class McpRealServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing_support::everything_server_unusable())
      GTEST_SKIP() << *why;
  }
};

TEST_F(McpRealServerRun, ARunCallsTheRealServersEcho) {
  McpRunThroughServe fixture(
      {openai::stream_tool_calls({{"call_1", "mcp_ev_echo", R"({"message":"hi"})"}}),
       openai::stream_text({"Done."})});
  ASSERT_TRUE(fixture.started);
  const auto connected = json::parse_text(fixture.call(
      "connect_mcp_server", connect_request("ev", "node", {k_everything.string(), "stdio"})));
  ASSERT_TRUE(connected && connected->is_object());
  EXPECT_GT((*connected)["tools_registered"].get<int>(), 1);
  const auto listed = *json::parse_text(fixture.call("list_tools", json::Value::object()));
  const json::Value* echo = nullptr;
  for (const auto& tool : listed) {
    if (tool["name"] == "mcp.ev.echo")
      echo = &tool;
  }
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(fixture.allow("mcp.ev.echo"), "null");

  auto answer = json::parse_text(
      fixture.call("start_agent_run", McpRunThroughServe::run_request("Echo hi"), 120s));
  ASSERT_TRUE(answer && answer->is_object());
  EXPECT_EQ((*answer)["status"], "completed");
  const std::string run_id = (*answer)["id"];
  const auto result = json::parse_text(fixture.payloads(run_id, "tool_result"));
  ASSERT_TRUE(result);
  EXPECT_EQ(json::dump((*result)["content"]), R"({"content":[{"text":"Echo: hi","type":"text"}]})");
  EXPECT_EQ((*result)["isError"], false);
}

}  // namespace
}  // namespace zept::testing_support
