/*
 * Runs the remote MCP client against an HTTP server in the same process and checks both what it
 * sends and what it makes of the replies. Each test gives FakeRemote a callback that writes the
 * reply; the server stores the request under a mutex before calling it, so the test thread can
 * later compare bodies and headers. One test follows a session through initialize, tools/list and
 * tools/call. The other changes the status and body between calls and compares the error texts.
 */
#include "mcp/remote_client.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

namespace zept::tools::mcp {
namespace {

// An HTTP MCP server on 127.0.0.1 whose replies the test chooses; every request is recorded.
class FakeRemote {
 public:
  struct Seen {
    std::string body;
    httplib::Headers headers;
  };
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The port is bound before the thread starts, so url() is complete once the constructor returns.
  // Waiting until the server runs keeps a first request, or the destructor's stop(), from coming
  // before the listen loop.
  explicit FakeRemote(Answer answer) : m_answer(std::move(answer)) {
    m_server.Post("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // Handlers run on the server's threads while the test may call seen(), hence the lock. It
        // is released before m_answer runs, so whatever the callback captures is not guarded by
        // it.
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.body, request.headers});
      }
      m_answer(request, response);
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    testing_support::wait_or_throw([this] { return m_server.is_running(); },
                                   "the fake MCP server starting");
  }
  ~FakeRemote() {
    // stop() makes listen_after_bind return, which lets the join finish; destroying a thread that
    // is still joinable would end the program.
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

 private:
  Answer m_answer;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// The body must parse as a JSON object; one without a method gives "", which matches no branch of
// the callbacks.
std::string method_of(const httplib::Request& request) {
  return json::parse_text(request.body).value().value("method", "");
}

void reply_json(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/json");
}

TEST(RemoteMcp, RepliesAsJsonOrEventStreamAndTheSessionGoesWithEveryRequest) {
  FakeRemote fake([](const httplib::Request& request, httplib::Response& response) {
    const auto method = method_of(request);
    if (method == "initialize") {
      response.set_header("Mcp-Session-Id", "session-7");
      // The body is bare JSON under an event-stream label, with no "data:" line. The session id in
      // the header must be kept all the same.
      response.set_content(R"({"jsonrpc":"2.0","id":1,"result":{}})", "text/event-stream");
      return;
    }
    // This is the check of the session header: a request without it gets a 400, and the assertion
    // on that call's result fails.
    if (request.get_header_value("Mcp-Session-Id") != "session-7") {
      response.status = 400;
      return;
    }
    if (method == "tools/list") {
      // An event stream: a notification first, then the answer.
      response.set_content(
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"tools\":["
          "{\"name\":\"echo\",\"description\":\"Echo\"},{\"name\":\"raw\",\"inputSchema\":null}]}}\n\n",
          "text/event-stream");
      return;
    }
    // The id 99 differs from the request's id 2, so the call succeeds only if the client does not
    // insist on a matching id.
    reply_json(response, R"({"jsonrpc":"2.0","id":99,"result":{"content":[{"type":"text","text":"ok"}]}})");
  });
  auto client = RemoteMcpClient::connect("web", fake.url(), {{"X-Key", "k1"}});
  ASSERT_TRUE(client);
  auto tools = (*client)->list_tools();
  ASSERT_TRUE(tools) << tools.error().display();
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].name, "mcp.web.echo");
  // A tool without a schema gets an empty object schema, while one with an explicit null keeps the
  // null.
  EXPECT_EQ(json::dump((*tools)[0].input_schema), R"({"type":"object"})");
  EXPECT_TRUE((*tools)[1].input_schema.is_null());
  auto called = (*client)->call_tool("mcp.web.echo", json::Value{{"message", "hi"}});
  ASSERT_TRUE(called) << called.error().display();
  EXPECT_EQ((*called)["content"][0]["text"], "ok");

  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":false}},"clientInfo":{"name":"zept","version":"0.3.3"},"protocolVersion":"2024-11-05"}})");
  // The opening request leaves the counter alone.
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // tools/list took id 1, so the call takes 2. The tool was called as "mcp.web.echo", but the
  // server is sent its own name, "echo".
  EXPECT_EQ(seen[2].body,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"arguments":{"message":"hi"},"name":"echo"}})");
  for (const auto& request : seen) {
    auto has = [&](const char* name, const char* value) {
      // Headers form a multimap, so a name may occur several times; one matching value is enough.
      auto [first, last] = request.headers.equal_range(name);
      for (auto it = first; it != last; ++it) {
        if (it->second == value) return true;
      }
      return false;
    };
    EXPECT_TRUE(has("Content-Type", "application/json"));
    EXPECT_TRUE(has("Accept", "application/json, text/event-stream"));
    EXPECT_TRUE(has("X-Key", "k1"));
  }
}

TEST(RemoteMcp, FailuresCarryTheirTexts) {
  // The server thread reads these two by reference. Each change is made between calls, and
  // list_tools returns only after its reply, so no request is under way then. They are declared
  // before the fake so that they outlive its thread.
  std::string body;
  int status = 200;
  FakeRemote fake([&](const httplib::Request& request, httplib::Response& response) {
    // The opening request fails with a 500, yet connect must still hand back a client.
    if (method_of(request) == "initialize") {
      response.status = 500;
      return;
    }
    response.status = status;
    if (status == 302) response.set_header("Location", "http://127.0.0.1:9/elsewhere");
    reply_json(response, body);
  });
  auto client = RemoteMcpClient::connect("web", fake.url(), {});
  ASSERT_TRUE(client);
  // The status is judged before the body. A null result counts as missing, an error wins over a
  // result beside it, and one nameless tool fails the whole list although "a" and "c" are well
  // formed.
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, "", "Remote MCP server returned HTTP error status 401 Unauthorized"},
      {302, "", "Remote MCP server returned HTTP error status 302 Found"},
      {599, "", "Remote MCP server returned HTTP error status 599 <unknown status code>"},
      {200, R"({"jsonrpc":"2.0","id":1,"result":null})", "Missing result in Remote MCP JSON-RPC response"},
      {200, R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"bad"},"result":{}})", "Remote MCP error: bad"},
      {200, R"({"jsonrpc":"2.0","id":1,"result":{"tools":{}}})", "Remote MCP 'tools/list' missing 'tools' array"},
      {200, R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"a"},{},{"name":"c"}]}})", "Remote tool missing 'name'"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    auto tools = (*client)->list_tools();
    ASSERT_FALSE(tools) << c.error;
    EXPECT_EQ(tools.error().display(), c.error);
  }
  status = 200;
  body = "event: message\n";
  auto unreadable = (*client)->list_tools();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().display().starts_with("Failed to parse JSON-RPC response: "))
      << unreadable.error().display();

  // Neither a header name with a space nor an unsupported scheme stops connect; the error comes
  // with the first request.
  auto spaced = RemoteMcpClient::connect("web", fake.url(), {{"Bad Name", "v"}});
  auto refused = (*spaced)->list_tools();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Remote MCP request 'tools/list' failed: invalid HTTP header");
  auto local_file = RemoteMcpClient::connect("web", "file:///etc/passwd", {});
  auto scheme = (*local_file)->list_tools();
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().display(), "Remote MCP request 'tools/list' failed: unsupported URL scheme");
}

}  // namespace
}  // namespace zept::tools::mcp
