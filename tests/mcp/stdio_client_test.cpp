#include "mcp/stdio_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "base/text.hpp"
#include "mcp/children.hpp"
#include "support/file_text.hpp"
#include "support/mcp_everything.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"
#include "test_paths.hpp"

namespace zept::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path k_fake = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "mcp_fake.py";

// The scripted server of tests/support/mcp_fake.py, with the lines it received.
class StdioMcp : public ::testing::Test {
 protected:
  // A loaded machine may take seconds to start Python; the silent server shows the real limit.
  Result<McpClientHandle> start(const std::string& mode) {
    const auto limit = mode == "silent" ? k_handshake_limit : std::chrono::milliseconds(120s);
    return StdioMcpClient::spawn("fx", testing_support::k_fake_python,
                                 {k_fake.string(), m_log.string(), mode}, limit);
  }
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    const std::string log = testing_support::read_file_text(m_log);
    for (auto line : text::split(log, '\n')) {
      if (!line.starts_with("pid ") && !line.starts_with("grandchild "))
        lines.emplace_back(line);
    }
    if (!lines.empty() && lines.back().empty())
      lines.pop_back();
    return lines;
  }
  // The pids the fake wrote, its own first.
  std::vector<int> pids() const {
    std::vector<int> out;
    const std::string log = testing_support::read_file_text(m_log);
    for (auto line : text::split(log, '\n')) {
      const auto blank = line.find(' ');
      if (line.starts_with("pid ") || line.starts_with("grandchild ")) {
        out.push_back(std::stoi(std::string(line.substr(blank + 1))));
      }
    }
    return out;
  }
  // Whether every process the fake started is gone before the deadline: our own child reaped, a
  // grandchild at least ended (its reaping is the system's).
  bool all_gone_within(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    auto running = [](int pid, bool own) {
      const std::string stat =
          testing_support::read_file_text("/proc/" + std::to_string(pid) + "/stat");
      if (stat.empty())
        return false;
      const auto state = stat.find(") ");
      return own || state == std::string::npos || stat.substr(state + 2, 1) != "Z";
    };
    while (Clock::now() < deadline) {
      bool any = false;
      const auto all = pids();
      for (std::size_t i = 0; i < all.size(); ++i)
        any = any || running(all[i], i == 0);
      if (!any)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  testing_support::TempDir m_dir;
  fs::path m_log = m_dir.path() / "received.log";
};

TEST_F(StdioMcp, HandshakeListingAndCallsSpeakTheWireFormat) {
  auto client = start("normal");
  ASSERT_TRUE(client) << client.error().display();
  auto tools = (*client)->list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  ASSERT_EQ(tools->size(), 3u);  // the entry without a name is skipped
  EXPECT_EQ((*tools)[0].name, "mcp.fx.echo");
  EXPECT_EQ((*tools)[0].input_schema["required"], json::Value::array({"message"}));
  EXPECT_EQ((*tools)[1].name, "mcp.fx.slow");
  EXPECT_EQ(json::dump((*tools)[1].input_schema), R"({"properties":{},"type":"object"})");
  EXPECT_TRUE((*tools)[2].input_schema.is_null());

  auto echoed = (*client)->call_tool("mcp.fx.echo", json::Value{{"message", "hi"}});
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ(json::dump(*echoed), R"({"content":[{"text":"Echo: hi","type":"text"}]})");
  auto failed = (*client)->call_tool("fail", json::Value::array());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "it broke");
  auto unknown = (*client)->call_tool("mcp.fx.", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "no tool ");

  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"zept","version":"0.1.0"},"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
      // The server's own ping is answered, whatever came between.
      R"({"jsonrpc":"2.0","id":900,"result":{}})",
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{"message":"hi"},"name":"echo"}})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":[],"name":"fail"}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":null,"name":""}})",
  };
  EXPECT_EQ(received(), expected);
  client->reset();
  EXPECT_TRUE(all_gone_within(5s));
}

TEST_F(StdioMcp, ALineOverTheBoundIsDroppedAndTheNextAnswerIsTaken) {
  auto client = start("huge_line");
  ASSERT_TRUE(client) << client.error().display();
  // The 70 MiB line carries the call's id: read whole, it would be the answer. The call waits
  // without a time limit of its own, since reading that much takes as long as the machine needs.
  const json::Value params = {{"arguments", {{"message", "after"}}}, {"name", "echo"}};
  auto echoed = (*client)->request("tools/call", params, RequestLimit{});
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ(json::dump(*echoed), R"({"content":[{"text":"Echo: after","type":"text"}]})");
}

TEST_F(StdioMcp, FailedStartsReportAndLeaveNoProcess) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {{"silent", "MCP handshake timed out"}};
  for (const auto& c : cases) {
    auto client = start(c.mode);
    ASSERT_FALSE(client) << c.mode;
    EXPECT_EQ(client.error().display(), c.error);
    EXPECT_TRUE(all_gone_within(4s)) << c.mode;
    // Nothing was written after the opening request.
    EXPECT_EQ(received().size(), 1u) << c.mode;
  }
  auto missing = StdioMcpClient::spawn("fx", "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "MCP spawn 'no-such-program': No such file or directory");
  auto empty = StdioMcpClient::spawn("fx", "", {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().display().starts_with("MCP spawn '': ")) << empty.error().display();
}

TEST_F(StdioMcp, ADeadServerFailsWaitingAndLaterRequestsAtOnce) {
  auto client = start("exit_on_list");
  ASSERT_TRUE(client) << client.error().display();
  auto tools = (*client)->list_tools();
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().display(), "MCP server closed");
  const auto before = Clock::now();
  auto later = (*client)->call_tool("echo", json::Value::object());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "MCP server closed");
  EXPECT_LT(Clock::now() - before, 5s);
}

TEST_F(StdioMcp, CancellingACallEndsItsWaitAndConcurrentCallsMatchById) {
  auto client = start("normal");
  ASSERT_TRUE(client) << client.error().display();
  auto token = std::make_shared<CancelToken>();
  std::thread canceller([&] {
    // Cancelled once the call is surely under way: its line has reached the server.
    EXPECT_TRUE(testing_support::wait_for([&] { return received().size() >= 3; },
                                          testing_support::k_generous_deadline, 10ms))
        << "the server never received the call";
    token->cancel();
  });
  auto slow = (*client)->call_tool("mcp.fx.slow", json::Value::object(), token);
  canceller.join();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), ErrorKind::Cancelled);

  // More callers than the writer's queue has room for: some wait for room, none is lost.
  constexpr int k_callers = 100;
  constexpr int k_each = 4;
  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int i = 0; i < k_callers; ++i) {
    callers.emplace_back([&, i] {
      for (int j = 0; j < k_each; ++j) {
        const std::string message = std::to_string(i) + "-" + std::to_string(j);
        auto echoed = (*client)->call_tool("echo", json::Value{{"message", message}});
        if (echoed && (*echoed)["content"][0]["text"] == "Echo: " + message)
          ++right;
      }
    });
  }
  for (auto& caller : callers)
    caller.join();
  EXPECT_EQ(right.load(), k_callers * k_each);
}

TEST_F(StdioMcp, EndingAllServersEndsWhatTheyStartedToo) {
  auto client = start("grandchild");
  ASSERT_TRUE(client) << client.error().display();
  // Wait until the grandchild has written its pid.
  const auto deadline = Clock::now() + 60s;
  while (pids().size() < 2 && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pids().size(), 2u);
  // Both ignore SIGTERM: the ending waits its 2 s, then kills the group. Once it returns both
  // are on their way out; the wait only gives a busy machine the time to reap them.
  end_all_servers();
  EXPECT_TRUE(all_gone_within(60s));
}

}  // namespace
}  // namespace zept::mcp
