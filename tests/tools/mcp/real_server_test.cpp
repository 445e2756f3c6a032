// The client against a real MCP server from npm (tests/support/mcp_peers), over stdio and over
// its streamable HTTP mode. The server is installed by the "mcp_peers_install" test; without it
// these cases are skipped, and the "mcp_real_server" test runs them after the install.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/process.hpp"
#include "tools/mcp/remote_client.hpp"
#include "tools/mcp/stdio_client.hpp"

namespace zept::tools::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path k_server = fs::path(ZEPT_TEST_FIXTURES).parent_path() / "support" / "mcp_peers" /
                          "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" /
                          "index.js";

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class McpRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(k_server)) GTEST_SKIP() << "the npm MCP server is not installed";
  }
};

void expect_echo(McpClient& client, const std::string& server) {
  auto tools = client.list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  ASSERT_FALSE(tools->empty());
  EXPECT_EQ(tools->front().name, "mcp." + server + ".echo");
  EXPECT_EQ(tools->front().input_schema["required"], json::Value::array({"message"}));
  auto echoed = client.call_tool("mcp." + server + ".echo", json::Value{{"message", "hi"}});
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ(json::dump((*echoed)["content"]), R"([{"text":"Echo: hi","type":"text"}])");
}

TEST_F(McpRealServer, SpeaksStdio) {
  auto client = StdioMcpClient::spawn("every", "node", {k_server.string(), "stdio"});
  ASSERT_TRUE(client) << client.error().display();
  expect_echo(**client, "every");
}

TEST_F(McpRealServer, SpeaksStreamableHttp) {
  const int port = free_port();
  setenv("PORT", std::to_string(port).c_str(), 1);
  auto server = process::spawn_piped("node", {k_server.string(), "streamableHttp"});
  unsetenv("PORT");
  ASSERT_TRUE(server) << server.error();
  // Both pipes stay open while it serves: it ends when its input closes, and a write to a closed
  // output would end it too. What it prints is read and dropped.
  std::thread drain([fd = server->output] {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!accepts_connections(port) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  {
    auto client = RemoteMcpClient::connect("every", "http://127.0.0.1:" + std::to_string(port) + "/mcp", {});
    ASSERT_TRUE(client);
    expect_echo(**client, "every");
  }
  ::close(server->input);
  process::end_group_and_reap(server->pid, 2s);
  drain.join();
}

}  // namespace
}  // namespace zept::tools::mcp
