// The client against a real MCP server from npm (tests/support/mcp_peers), over stdio and over
// its streamable HTTP mode. The server is installed by the "mcp_peers_install" test; without it
// these cases are skipped, and the "mcp_real_server" test runs them after the install.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/mcp_everything.hpp"
#include "mcp/remote_client.hpp"
#include "mcp/stdio_client.hpp"

namespace zept::tools::mcp {
namespace {

namespace fs = std::filesystem;

const fs::path k_server = testing_support::everything_server();

class McpRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing_support::everything_server_unusable()) GTEST_SKIP() << *why;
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
  // Node may take longer than the handshake's 5 s to load the server on a busy machine.
  auto client = StdioMcpClient::spawn("every", "node", {k_server.string(), "stdio"}, std::chrono::minutes(2));
  ASSERT_TRUE(client) << client.error().display();
  expect_echo(**client, "every");
}

TEST_F(McpRealServer, SpeaksStreamableHttp) {
  testing_support::EverythingOverHttp server;
  ASSERT_TRUE(server.ready()) << server.error();
  auto client = RemoteMcpClient::connect("every", server.url(), {});
  ASSERT_TRUE(client);
  expect_echo(**client, "every");
}

}  // namespace
}  // namespace zept::tools::mcp
