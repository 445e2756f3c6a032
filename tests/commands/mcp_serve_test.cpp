// MCP servers in the real `zept --serve`: connected through the bridge, started again on the next
// launch when marked for it, and ended with the program, what they started included.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/file_text.hpp"
#include "support/loopback_client.hpp"
#include "support/mcp_everything.hpp"
#include "support/run_shell.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path k_fake = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "mcp_fake.py";

std::string call(ServeProcess& serve, std::string_view command, const std::string& body) {
  return bridge_call(serve.port, serve.token, command, body);
}

// The pids the fake servers wrote to their log.
std::vector<int> pids_in(const fs::path& log) {
  std::vector<int> out;
  const std::string text = read_file_text(log);
  for (auto line : text::split(text, '\n')) {
    const auto blank = line.find(' ');
    if (line.starts_with("pid ") || line.starts_with("grandchild ")) {
      out.push_back(std::stoi(std::string(line.substr(blank + 1))));
    }
  }
  return out;
}

bool running(int pid) {
  const std::string stat = read_file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.find(") ");
  return !stat.empty() && state != std::string::npos && stat.substr(state + 2, 1) != "Z";
}

TEST(McpInServe, ServersEndWithTheProgramAndMarkedOnesStartWithTheNext) {
  TempDir home;
  const fs::path log = home.path() / "received.log";
  const std::string python = "/usr/bin/python3";
  {
    ServeProcess serve(home.path());
    ASSERT_TRUE(serve.wait_for_address());
    const json::Value request = {{"request",
                                  {{"server_name", "fx"},
                                   {"command", python},
                                   {"args", {k_fake.string(), log.string(), "grandchild"}}}}};
    EXPECT_EQ(call(serve, "connect_mcp_server", json::dump(request)),
              R"({"server_name":"fx","tools_registered":3})");
    ASSERT_TRUE(within(10s, [&] { return pids_in(log).size() == 2; }));
    // Stored for the next launch: enabled and marked for automatic start.
    const json::Value saved = {{"config",
                                {{"id", "s1"},
                                 {"name", "auto"},
                                 {"transport", "stdio"},
                                 {"command", python},
                                 {"args", {k_fake.string(), log.string(), "slow_handshake"}},
                                 {"url", nullptr},
                                 {"headers", nullptr},
                                 {"enabled", true},
                                 {"autoStart", true},
                                 {"createdAt", "2026-01-01T00:00:00+00:00"},
                                 {"updatedAt", "2026-01-01T00:00:00+00:00"}}}};
    EXPECT_NE(call(serve, "save_mcp_server", json::dump(saved)).find(R"("status":"connected")"),
              std::string::npos);
    auto status = serve.stop(SIGTERM);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  // The grandchild ignores SIGTERM too: everything is gone once the program has ended.
  for (int pid : pids_in(log))
    EXPECT_FALSE(running(pid)) << pid;

  // A single command starts no server.
  const auto before = pids_in(log).size();
  run_shell("HOME=" + home.path().string() + " " + ZEPT_BINARY +
            " call list_tools >/dev/null 2>&1");
  EXPECT_EQ(pids_in(log).size(), before);

  // An older marked server whose program is missing fails first and is passed over.
  const auto inserted = run_sqlite3(
      (home.path() / ".zept" / "zept.db").string(),
      "INSERT INTO mcp_servers (id, name, transport, command, args, enabled, auto_start, "
      "created_at, updated_at) VALUES ('s0', 'gone', 'stdio', 'no-such-program', NULL, 1, 1, "
      "'2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00');");
  ASSERT_EQ(inserted.status, 0) << inserted.output;

  // The next launch answers at once and connects the marked servers behind it (the newer one's
  // handshake takes 3 s).
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  EXPECT_EQ(call(serve, "list_tools", "{}").find("mcp.auto.echo"), std::string::npos);
  EXPECT_TRUE(within(30s, [&] {
    return call(serve, "list_tools", "{}").find("mcp.auto.echo") != std::string::npos;
  }));
  const std::string log_text = read_file_text(home.path() / "serve.log");
  EXPECT_NE(log_text.find("Failed to auto-connect MCP server on launch"), std::string::npos)
      << log_text;
  EXPECT_LT(log_text.find("no-such-program"), log_text.find("Auto-connected persistent MCP server"))
      << log_text;
  serve.stop(SIGTERM);
  for (int pid : pids_in(log))
    EXPECT_FALSE(running(pid)) << pid;
}

// A grandchild that left the server's session is out of reach of the group's signal; it still
// ends with the program.
TEST(McpInServe, AGrandchildInASessionOfItsOwnEndsWithTheProgram) {
  TempDir home;
  const fs::path log = home.path() / "received.log";
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  const json::Value request = {{"request",
                                {{"server_name", "fx"},
                                 {"command", "/usr/bin/python3"},
                                 {"args", {k_fake.string(), log.string(), "setsid_grandchild"}}}}};
  EXPECT_EQ(call(serve, "connect_mcp_server", json::dump(request)),
            R"({"server_name":"fx","tools_registered":3})");
  ASSERT_TRUE(within(10s, [&] { return pids_in(log).size() == 2; }));
  for (int pid : pids_in(log))
    EXPECT_TRUE(running(pid)) << pid;
  auto status = serve.stop(SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  for (int pid : pids_in(log))
    EXPECT_FALSE(running(pid)) << pid;
}

}  // namespace
}  // namespace zept::testing_support
