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
    if (m_server)
      m_server->stop();
    if (m_thread.joinable())
      m_thread.join();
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
  for (auto& connection : slow)
    EXPECT_FALSE(connection->closed_within(std::chrono::milliseconds(0)));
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
      if (!client.send("X"))
        break;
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
  ASSERT_TRUE(
      client.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\none\r\n4;ext=1\r\n two\r\n0\r\nTrailer: x\r\n\r\n" +
                  request("next")));
  for (std::string expected : {"one two", "next"}) {
    auto answer = client.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, expected);
  }
  // Beyond the limit, or malformed, the body is refused with an answer and the connection closed.
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"b\r\n01234567890\r\n0\r\n\r\n", 413},
      {"6\r\n012345\r\n5\r\n01234\r\n0\r\n\r\n", 413},
      {"ffffffffffffffffffff\r\n", 413},
      {"zz\r\nab\r\n0\r\n\r\n", 400},
      {"2\r\nabXY0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    testing_support::LoopbackConnection refused(m_port);
    ASSERT_TRUE(
        refused.send("POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body));
    auto answer = refused.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer) << c.body;
    EXPECT_EQ(answer->status, c.status) << c.body;
    EXPECT_NE(answer->head.find("Connection: close"), std::string::npos) << c.body;
    EXPECT_TRUE(refused.closed_within(std::chrono::seconds(60))) << c.body;
  }
}

// Two of the header fields that decide where a request goes or how long its body is make it
// malformed, whatever their values.
TEST_F(HttpServerTest, RefusesARequestWithTwoHostOriginOrLengthHeaders) {
  start(Limits{.workers = 2});
  for (std::string twice : {"Host: h\r\nHost: h", "Host: h\r\nOrigin: o\r\norigin: o",
                            "Host: h\r\nContent-Length: 2\r\nContent-Length: 2"}) {
    testing_support::LoopbackConnection client(m_port);
    ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\n" + twice + "\r\n\r\nab"));
    auto answer = client.read_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer) << twice;
    EXPECT_EQ(answer->status, 400) << twice;
    EXPECT_TRUE(answer->body.starts_with("malformed request: more than one ")) << answer->body;
  }
}

// When connections run short, the one that has waited longest without a request is closed to
// make room: a new client gets in, and one that has made a request keeps its connection.
TEST_F(HttpServerTest, ClosesTheOldestIdleConnectionsWhenSlotsRunShort) {
  start(Limits{.head_deadline = std::chrono::minutes(10),
               .idle_timeout = std::chrono::minutes(10),
               .workers = 2,
               .max_connections = 20});
  testing_support::LoopbackConnection kept(m_port);
  ASSERT_TRUE(kept.send(request("first")));
  ASSERT_TRUE(kept.read_answer(std::chrono::seconds(60)));
  std::vector<std::unique_ptr<testing_support::LoopbackConnection>> idle;
  for (int i = 0; i < 40; ++i)
    idle.push_back(std::make_unique<testing_support::LoopbackConnection>(m_port));

  testing_support::LoopbackConnection late(m_port);
  ASSERT_TRUE(late.send(request("late")));
  auto answer = late.read_answer(std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "late");
  EXPECT_TRUE(idle.front()->closed_within(std::chrono::seconds(60)));
  ASSERT_TRUE(kept.send(request("again")));
  answer = kept.read_answer(std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "again");
  EXPECT_LE(m_server->open_connections(), 20u);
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
