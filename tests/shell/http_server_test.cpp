#include "shell/http_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/loopback_client.hpp"

namespace zept::shell::http {
namespace {

// A server with few workers and the given limits, which answers every request with its body.
class HttpServerTest : public ::testing::Test {
 protected:
  void start(Limits limits) {
    m_server = std::make_unique<Server>(limits);
    auto port = m_server->bind();
    ASSERT_TRUE(port.has_value());
    m_port = *port;
    m_thread = std::thread([this] {
      m_server->run([](const Request&) { return std::optional<Response>(); },
                    [](Request& request) { return Response::text(200, request.body); });
    });
  }
  void TearDown() override {
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
  }
  std::string request(std::string_view body) {
    return "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  }

  std::unique_ptr<Server> m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Clients that never finish their headers hold no worker: with a hundred of them waiting and
// two workers, a complete request is answered while they are all still open.
TEST_F(HttpServerTest, HeadersThatTrickleHoldNoWorker) {
  start(Limits{.head_deadline = std::chrono::minutes(10), .workers = 2});
  std::vector<std::unique_ptr<testing_support::LoopbackConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<testing_support::LoopbackConnection>(m_port));
    ASSERT_TRUE(slow.back()->send("POST /x HTTP/1.1\r\nHo"));
  }
  testing_support::LoopbackConnection normal(m_port);
  ASSERT_TRUE(normal.send(request("hello")));
  auto answer = normal.read_answer(std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "hello");
  for (auto& connection : slow) EXPECT_FALSE(connection->closed_within(std::chrono::milliseconds(0)));
}

// The deadline counts from a head's first byte, not from its last: a client that keeps sending
// a byte now and then is still cut off.
TEST_F(HttpServerTest, AHeadHasATotalDeadline) {
  start(Limits{.head_deadline = std::chrono::milliseconds(300)});
  testing_support::LoopbackConnection client(m_port);
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    // Far more bytes than the deadline lets through at this pace.
    for (int i = 0; i < 3000 && !answered; ++i) {
      if (!client.send("X")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto answer = client.read_answer(std::chrono::seconds(60));
  answered = true;
  trickle.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 408);
}

// Pipelined requests on one connection are answered in order; a body is read to its announced
// length and what follows is the next request.
TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
  start(Limits{.workers = 2});
  testing_support::LoopbackConnection client(m_port);
  ASSERT_TRUE(client.send(request("one") + request("") + request("three")));
  for (std::string expected : {"one", "", "three"}) {
    auto answer = client.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, expected);
  }
}

// A body may also come in chunks (what a client sends when it does not know the length first).
TEST_F(HttpServerTest, ReadsChunkedBodies) {
  start(Limits{.max_body_bytes = 10, .workers = 2});
  testing_support::LoopbackConnection client(m_port);
  ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\none\r\n4;ext=1\r\n two\r\n0\r\nTrailer: x\r\n\r\n" +
                          request("next")));
  for (std::string expected : {"one two", "next"}) {
    auto answer = client.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected);
  }
  // Beyond the limit, the connection is dropped.
  testing_support::LoopbackConnection large(m_port);
  ASSERT_TRUE(large.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "b\r\n01234567890\r\n0\r\n\r\n"));
  EXPECT_TRUE(large.closed_within(std::chrono::seconds(60)));
}

TEST(HttpRequest, ReadsQueryParametersAndPercentEscapes) {
  Request request;
  request.query = "a=1&token=x%2By+z&empty&a=2";
  EXPECT_EQ(request.query_param("a"), "1");
  EXPECT_EQ(request.query_param("token"), "x+y z");
  EXPECT_EQ(request.query_param("empty"), "");
  EXPECT_EQ(request.query_param("missing"), std::nullopt);
  EXPECT_EQ(percent_decode("plugin%3Aapp%7Cversion+x%zz%4", false), "plugin:app|version+x%zz%4");
}

}  // namespace
}  // namespace zept::shell::http
