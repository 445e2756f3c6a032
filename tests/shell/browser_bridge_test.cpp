/*
 * These tests drive a real browser bridge over loopback sockets and check who may talk to it, what
 * it answers and how it streams events. The fixture binds the bridge, runs it on a thread of its
 * own and gives each test a client for its port; every test starts with a new bridge and so a new
 * token. Ordinary requests go through the client, while tests that need an unfinished request, a
 * kept connection or several open streams write raw HTTP over a loopback connection. Order matters
 * in two places: bind() comes before the port is read, and a stream must have reported ":
 * connected" before a test sends events to it.
 */
#include "shell/browser_bridge.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <map>
#include <thread>

#include "shell/embedded/builder.hpp"
#include "support/loopback_client.hpp"

namespace zept::shell {
namespace {

// A browser bridge on a free loopback port, serving a small front end, with an invoke handler of
// our own: "echo" answers its arguments, "fail" fails, others are unknown.
class BrowserBridgeTest : public ::testing::Test {
 protected:
  // A failed ASSERT only leaves this function, and the test body is then skipped. The steps depend
  // on each other: the table feeds the view, the view feeds the context, and the bridge must be
  // bound before its thread starts and its port is known.
  void SetUp() override {
    auto built = build_table(
        {{"/index.html", "<!doctype html><title>ZEPT</title>"}, {"/assets/app.js", "export {}"}});
    ASSERT_TRUE(built.has_value());
    m_table = std::move(*built);
    m_view = m_table.view();
    auto context = build_app_context(builtin_app_config(), EmbeddedFiles(m_view));
    ASSERT_TRUE(context.has_value());
    m_bridge = std::make_unique<BrowserBridge>(*context);
    auto address = m_bridge->bind();
    ASSERT_TRUE(address.has_value());
    m_address = *address;
    // run() occupies this thread until stop() is called in TearDown, so the test itself stays free
    // to act as the browser.
    m_server = std::thread([this] {
      m_bridge->run([](Invocation call) {
        // Each branch has to answer through call.reply, because the returned expression is void
        // and carries no answer back to the bridge.
        if (call.command == "echo")
          return call.reply.ok(json::dump(call.payload));
        if (call.command == "fail")
          return call.reply.error("boom");
        if (call.command == "window_label")
          return call.reply.ok(json::dump(json::Value(call.window_label)));
        // Answered later from another thread, as the command thread does.
        std::thread([call = std::move(call)] {
          // The call is moved into the thread because the handler returns before the answer is
          // given. Nothing joins this thread; a test that uses an unknown command waits for its
          // answer instead.
          call.reply.error("Command " + call.command + " not found");
        }).detach();
      });
    });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_bridge->port());
    // Bounds the wait for an answer, so a bridge that stays silent makes a test fail rather than
    // hang.
    m_client->set_read_timeout(std::chrono::seconds(10));
    // The server thread may not be listening yet; the socket is bound, so the first request
    // waits in the backlog.
  }
  void TearDown() override {
    // stop() has to come before the join, since the server thread is inside run() until then. If
    // bind() failed, the thread was never started, and joining it would throw; hence the
    // joinable() check.
    m_bridge->stop();
    if (m_server.joinable())
      m_server.join();
  }

  httplib::Headers with_token() const { return {{"X-Zept-Token", m_bridge->token()}}; }
  // The value of the "zept_files" cookie that a Set-Cookie header sets.
  static std::string files_key_of(const std::string& set_cookie) {
    // For "zept_files=ab; Path=/" the name takes 11 characters and the semicolon stands at 13, so
    // 13 - 11 = 2 characters are returned. A header that sets another cookie gives an empty
    // string, which the length check of the caller then catches.
    const std::string name = "zept_files=";
    if (!set_cookie.starts_with(name))
      return {};
    return set_cookie.substr(name.size(), set_cookie.find(';') - name.size());
  }

  // The command goes into the path as it is given, so callers write ":" as %3A and "|" as %7C. No
  // window header is sent, which makes these calls come from "main".
  httplib::Result post(const std::string& command, const std::string& body) {
    return m_client->Post(("/ipc/" + command).c_str(), with_token(), body, "application/json");
  }

  // Members are destroyed in reverse order, so the table outlives the view and the bridge that
  // were made from it. Keep it declared before them.
  BuiltTable m_table;
  EmbeddedTable m_view;
  std::unique_ptr<BrowserBridge> m_bridge;
  std::thread m_server;
  std::unique_ptr<httplib::Client> m_client;
  std::string m_address;
};

TEST_F(BrowserBridgeTest, PrintsAnAddressWithAFreshToken) {
  EXPECT_EQ(m_address, "http://127.0.0.1:" + std::to_string(m_bridge->port()) +
                           "/?token=" + m_bridge->token());
  EXPECT_EQ(m_bridge->token().size(), 64u);  // 256 bits in hex
  // A bridge has its token without a context and before bind(), so this one is never started.
  // Comparing the two shows that the token is not a constant.
  auto other = BrowserBridge(nullptr).token();
  EXPECT_NE(other, m_bridge->token());
}

// Follows a browser's path: the first page load carries the token in the address and receives a
// cookie, and later loads need only that cookie. The header is the third way in.
TEST_F(BrowserBridgeTest, AcceptsTheTokenFromQueryHeaderOrCookie) {
  auto first = m_client->Get(("/?token=" + m_bridge->token()).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("<title>ZEPT</title>"), std::string::npos);
  // The cookie holds a key of its own: every local program whose page the browser opens
  // receives it, so it must not be the token.
  auto cookie = first->get_header_value("Set-Cookie");
  const std::string files_key = files_key_of(cookie);
  // Comparing the whole header pins its attributes too: HttpOnly keeps the key from scripts, and
  // SameSite=Strict keeps it out of requests that other sites start.
  EXPECT_EQ(cookie, "zept_files=" + files_key + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(files_key.size(), 64u);
  EXPECT_NE(files_key, m_bridge->token());
  EXPECT_NE(first->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"),
            std::string::npos);
  // No page of another origin may show ours in a frame.
  EXPECT_NE(first->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(first->get_header_value("X-Frame-Options"), "DENY");

  // The key stands behind another cookie, so the header must be split into its parts and not just
  // compared. No file has this path, so the entry page is served, which lets a reload inside the
  // front end work.
  auto by_cookie = m_client->Get("/projects/abc", {{"Cookie", "a=b; zept_files=" + files_key}});
  ASSERT_TRUE(by_cookie);
  EXPECT_EQ(by_cookie->status, 200);
  EXPECT_NE(by_cookie->body.find("<title>ZEPT</title>"), std::string::npos);
  // A request that already brought the key is not given the cookie again.
  EXPECT_FALSE(by_cookie->has_header("Set-Cookie"));

  auto by_header = m_client->Get("/assets/app.js", with_token());
  ASSERT_TRUE(by_header);
  EXPECT_EQ(by_header->status, 200);
  EXPECT_EQ(by_header->body, "export {}");
  EXPECT_EQ(by_header->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(by_header->get_header_value("X-Frame-Options"), "DENY");
}

// Every page of 127.0.0.1, whatever its port, receives the cookie, so the cookie alone serves
// the front end's files and nothing else: a command or an event stream needs the token in a
// header or in the address.
TEST_F(BrowserBridgeTest, TheCookieAloneRunsNoCommandAndOpensNoStream) {
  auto page = m_client->Get(("/?token=" + m_bridge->token()).c_str());
  ASSERT_TRUE(page);
  const std::string files_key = files_key_of(page->get_header_value("Set-Cookie"));
  const httplib::Headers cookie = {{"Cookie", "zept_files=" + files_key}};
  auto command = m_client->Post("/ipc/echo", cookie, "{}", "application/json");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 403);
  EXPECT_EQ(command->body, "forbidden: commands and events need the token, not only the cookie");
  // Covers the default stream, a labelled stream and a command address requested with GET: each is
  // refused for its credential with the same 403.
  for (std::string target : {"/events", "/events?label=print-1", "/ipc/echo"}) {
    auto res = m_client->Get(target.c_str(), cookie);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 403) << target;
  }
  // What a program learns from the cookie is no token either.
  for (const httplib::Headers& headers :
       {httplib::Headers{{"X-Zept-Token", files_key}},
        httplib::Headers{{"Cookie", "zept_token=" + files_key}}}) {
    // The key is tried in the token's header and then under the cookie name "zept_token"; neither
    // place turns it into a token.
    auto res = m_client->Post("/ipc/echo", headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  auto by_query_key = m_client->Get(("/events?token=" + files_key).c_str());
  ASSERT_TRUE(by_query_key);
  EXPECT_EQ(by_query_key->status, 403);
  // The same request with the real token succeeds, first by header and then by query. This shows
  // that the refusals above come from the credential and not from the address or the body.
  auto by_header =
      m_client->Post("/ipc/echo", {{"X-Zept-Token", m_bridge->token()}}, "{}", "application/json");
  ASSERT_TRUE(by_header);
  EXPECT_EQ(by_header->status, 200);
  auto by_query =
      m_client->Post(("/ipc/echo?token=" + m_bridge->token()).c_str(), "{}", "application/json");
  ASSERT_TRUE(by_query);
  EXPECT_EQ(by_query->status, 200);
}

TEST_F(BrowserBridgeTest, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
  // Has the token's full length, so only its content can give it away; the "short token" case
  // covers a wrong length with otherwise true characters.
  std::string wrong(m_bridge->token().size(), '0');
  auto port = std::to_string(m_bridge->port());
  struct Case {
    std::string what;
    std::string target;
    httplib::Headers headers;
  };
  // The first five cases lack a valid credential. The rest carry the right token and differ in a
  // single header, so they show that the token does not make up for a foreign Host or Origin.
  // "null" is what browsers send for an opaque origin, such as a sandboxed frame.
  const std::vector<Case> cases = {
      {"no token", "/", {}},
      {"wrong token", "/?token=" + wrong, {}},
      {"short token", "/?token=" + m_bridge->token().substr(1), {}},
      {"wrong cookie", "/", {{"Cookie", "zept_files=" + wrong}}},
      {"the token as the cookie", "/", {{"Cookie", "zept_token=" + m_bridge->token()}}},
      {"foreign host",
       "/",
       {{"Host", "attacker.example:" + port}, {"X-Zept-Token", m_bridge->token()}}},
      {"other port", "/", {{"Host", "127.0.0.1:1"}, {"X-Zept-Token", m_bridge->token()}}},
      {"foreign origin",
       "/",
       {{"Origin", "http://attacker.example"}, {"X-Zept-Token", m_bridge->token()}}},
      {"null origin", "/", {{"Origin", "null"}, {"X-Zept-Token", m_bridge->token()}}},
  };
  for (const auto& c : cases) {
    auto res = m_client->Get(c.target.c_str(), c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << c.what;
    // The refusal must not carry the page: neither its title nor a cookie may reach a caller that
    // was turned away.
    EXPECT_EQ(res->body.find("ZEPT"), std::string::npos) << c.what;
  }
  auto post = m_client->Post(
      "/ipc/echo", {{"Origin", "http://attacker.example"}, {"X-Zept-Token", m_bridge->token()}},
      "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  // Naming an origin is not itself a reason to refuse: the bridge's own address and port pass, as
  // the browser sends them with the page's requests.
  auto own_origin = m_client->Get(
      "/", {{"Origin", "http://127.0.0.1:" + port}, {"X-Zept-Token", m_bridge->token()}});
  ASSERT_TRUE(own_origin);
  EXPECT_EQ(own_origin->status, 200);
}

TEST_F(BrowserBridgeTest, CarriesCommandsAndTheirAnswers) {
  struct Case {
    std::string command;
    std::string body;
    int status;
    std::string answer;
  };
  // Failures of a command are JSON strings with status 400, while an address without a command
  // gets plain text and 404. Echoed keys come back sorted because the body is parsed and dumped
  // again, and an empty body counts as {}. The text {"a": is 5 characters long, so its parse error
  // is at column 6. plugin:app|version succeeds although the fixture's handler knows no such
  // command, so the bridge answers it without that handler.
  const Case cases[] = {
      {"echo", R"({"b":[1,2],"a":"x"})", 200, R"({"a":"x","b":[1,2]})"},
      {"echo", "", 200, "{}"},
      {"fail", "{}", 400, R"("boom")"},
      {"later_command", "{}", 400, R"("Command later_command not found")"},
      {"echo", "[1]", 400, R"("the arguments must be one JSON object")"},
      {"echo", "{\"a\":", 400,
       R"("the arguments must be one JSON object: parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal")"},
      {"", "{}", 404, "no command named: the address is /ipc/<command>"},
      {"plugin%3Aapp%7Cversion", "{}", 200, R"("0.3.3")"},
      {"plugin%3Awindow%7Cset_title", "{}", 400,
       R"("Command plugin:window|set_title not allowed by ACL")"},
      {"plugin%3Awindow%7Ctitle", "{}", 400, R"("Command title not found")"},
      {"plugin%3Aevent%7Cemit", R"({"event":"bad name"})", 400,
       R"("invalid args `event` for command `plugin:event|emit`: event names may only hold letters, digits, `-`, `/`, `:` and `_`")"},
  };
  for (const auto& c : cases) {
    auto res = post(c.command, c.body);
    ASSERT_TRUE(res) << c.command;
    EXPECT_EQ(res->status, c.status) << c.command;
    EXPECT_EQ(res->body, c.answer) << c.command;
  }
}

TEST_F(BrowserBridgeTest, StreamsEveryEventToEveryOpenStream) {
  std::promise<void> subscribed;
  std::promise<std::string> received;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", m_bridge->port());
    client.set_read_timeout(std::chrono::seconds(10));
    std::string seen;
    bool first = true;
    bool done = false;
    // The token travels in the address here because a browser's EventSource cannot set request
    // headers.
    client.Get("/events?token=" + m_bridge->token(), httplib::Headers{},
               [&](const char* data, std::size_t size) {
                 // The network may cut the stream anywhere, so the pieces are collected and the
                 // searches run over everything seen so far.
                 seen.append(data, size);
                 if (first && seen.find(": connected\n\n") != std::string::npos) {
                   // A promise may be set only once, and the greeting stays in the collected text
                   // for every later call; without this flag the second call would throw.
                   first = false;
                   subscribed.set_value();
                 }
                 // The event's name can arrive before its data, so the closing blank line is
                 // awaited as well. Returning false afterwards is what ends the otherwise endless
                 // GET.
                 if (seen.find("event: second") != std::string::npos && seen.ends_with("\n\n")) {
                   received.set_value(seen);
                   done = true;
                 }
                 return !done;
               });
  });
  // A failed ASSERT returns early, and destroying a thread that is still joinable ends the
  // program. Declared after the thread and the promises, this object is destroyed first, so the
  // reader has finished before anything it refers to goes away.
  struct JoinAtEnd {
    std::thread& t;
    ~JoinAtEnd() { t.join(); }
  } join_reader{reader};
  // Events are sent only once the stream is known to be open; otherwise the exact text expected
  // below would depend on timing.
  ASSERT_EQ(subscribed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto res =
      post("plugin%3Aevent%7Cemit", R"({"event":"print-ready","payload":{"label":"print-1"}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The first event came in as a command, this one comes from the program's side, and both reach
  // the same stream. A line break in the payload would end the data field, so each line gets its
  // own "data: " prefix: "[1,\n2]" becomes two data lines.
  EXPECT_TRUE(m_bridge->events()->emit("second", "[1,\n2]"));
  auto stream = received.get_future();
  ASSERT_EQ(stream.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stream.get(),
            ": connected\n\n"
            "event: print-ready\ndata: {\"label\":\"print-1\"}\n\n"
            "event: second\ndata: [1,\ndata: 2]\n\n");
}

// A page opened as a window names its label in its event stream's address: an event sent to one
// window reaches only the streams of that label, an event sent to all reaches every stream, and
// a stream without a label is the main window's.
TEST_F(BrowserBridgeTest, SendsAnEventForOneWindowToThatWindowsStreamsOnly) {
  const auto port = m_bridge->port();
  std::vector<std::pair<std::string, std::unique_ptr<testing_support::LoopbackConnection>>> streams;
  // The last query carries a wrong token beside the right one in the header and is still accepted;
  // it also shows that the label is found when it is not the first parameter.
  for (std::string query : {"", "?label=print-1", "?label=print-2", "?token=x&label=main"}) {
    auto stream = std::make_unique<testing_support::LoopbackConnection>(port);
    ASSERT_TRUE(stream->send("GET /events" + query +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Zept-Token: " + m_bridge->token() + "\r\n\r\n"));
    // All four streams have to be open before the first event is sent, or a missing event could
    // just mean a late subscriber.
    ASSERT_TRUE(stream->read_until(": connected\n\n", 1, std::chrono::seconds(30))) << query;
    streams.emplace_back(query, std::move(stream));
  }
  // No stream has the label "print-9". Sending to it still answers 200, and no stream may show the
  // event.
  for (auto [target, event] : {std::pair{"print-1", "print-document"},
                               std::pair{"main", "main-only"}, std::pair{"print-9", "nobody"}}) {
    auto res = post("plugin%3Aevent%7Cemit_to", std::string(R"({"target":")") + target +
                                                    R"(","event":")" + event + R"(","payload":1})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  // Sent last so that it marks the end on every stream: once it has arrived, an event that went to
  // the wrong window would already stand before it.
  ASSERT_TRUE(m_bridge->events()->emit("to-all", "2"));
  const std::map<std::string, std::string> expected = {
      {"", "event: main-only\ndata: 1\n\nevent: to-all\ndata: 2\n\n"},
      {"?label=print-1", "event: print-document\ndata: 1\n\nevent: to-all\ndata: 2\n\n"},
      {"?label=print-2", "event: to-all\ndata: 2\n\n"},
      {"?token=x&label=main", "event: main-only\ndata: 1\n\nevent: to-all\ndata: 2\n\n"},
  };
  for (auto& [query, stream] : streams) {
    auto seen = stream->read_until("event: to-all\ndata: 2\n\n", 1, std::chrono::seconds(30));
    ASSERT_TRUE(seen) << query;
    // The stream's body, without the chunks' framing.
    std::string body;
    // Each chunk is a size in hex, a line break, the bytes and another line break. The greeting is
    // 13 bytes, so its chunk begins with "d": stoul reads 13, the position moves past the line
    // break, 13 bytes are taken and 13 + 2 skipped. If the text stops before the last line break,
    // the position passes the end and the loop still finishes.
    for (auto at = seen->find("\r\n\r\n") + 4; at < seen->size();) {
      auto size = std::stoul(seen->substr(at), nullptr, 16);
      at = seen->find("\r\n", at) + 2;
      body += seen->substr(at, size);
      at += size + 2;
    }
    EXPECT_EQ(body, ": connected\n\n" + expected.at(query)) << query;
  }
}

// Commands carry the label their page names in a header, "main" without one.
TEST_F(BrowserBridgeTest, CommandsCarryTheirPagesWindowLabel) {
  auto res = post("window_label", "{}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("main")");
  res = m_client->Post("/ipc/window_label",
                       {{"X-Zept-Token", m_bridge->token()}, {"X-Zept-Window", "print-17"}}, "{}",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"("print-17")");
  const std::string invalid =
      R"("invalid window label: labels may only hold letters, digits, `-`, `/`, `:` and `_`")";
  // The space makes the label invalid. The call is refused and does not fall back to "main".
  res = m_client->Post("/ipc/window_label",
                       {{"X-Zept-Token", m_bridge->token()}, {"X-Zept-Window", "a b"}}, "{}",
                       "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, invalid);
  // %3Cx%3E decodes to <x>, so the label is checked after decoding. The refusal comes instead of a
  // stream, which is why this plain GET returns at all.
  res = m_client->Get(("/events?label=%3Cx%3E&token=" + m_bridge->token()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // A stream's refusal is plain text while a command's is a JSON string, so the quotes are added
  // to compare both with one constant.
  EXPECT_EQ("\"" + res->body + "\"", invalid);
}

// Many requests on one connection, each answered at once; the connection stays open for all.
TEST_F(BrowserBridgeTest, KeepsAConnectionForManyRequests) {
  testing_support::LoopbackConnection connection(m_bridge->port());
  ASSERT_TRUE(connection.valid());
  for (int i = 0; i < 50; ++i) {
    // The number differs in each request, so an answer left over from an earlier one would be
    // noticed.
    std::string body = "{\"i\":" + std::to_string(i) + "}";
    ASSERT_TRUE(connection.send(
        testing_support::post_request(m_bridge->port(), "/ipc/echo", m_bridge->token(), body)));
    auto answer = connection.read_answer(std::chrono::seconds(30));
    ASSERT_TRUE(answer) << "request " << i;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, body);
  }
}

// A request is judged by its head: without the token, or with a body larger than any argument,
// it is answered before its body is sent (the body is announced, never sent).
TEST_F(BrowserBridgeTest, RefusesFromTheHeadBeforeTheBody) {
  auto port = std::to_string(m_bridge->port());
  struct Case {
    std::string what;
    std::string head;
    int status;
  };
  // 104857600 is 100 * 1024 * 1024 and 629145600 is six times that. A server that waited for the
  // announced bytes would never answer these requests, and read_answer would run out of time. The
  // malformed head lacks the colon after "Host".
  std::vector<Case> cases = {
      {"no token, 100 MiB",
       "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Length: 104857600\r\n\r\n",
       403},
      {"foreign origin",
       "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nX-Zept-Token: " + m_bridge->token() +
           "\r\nOrigin: http://attacker.example\r\n"
           "Content-Length: 104857600\r\n\r\n",
       403},
      {"token, 600 MiB",
       "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nX-Zept-Token: " + m_bridge->token() + "\r\nContent-Length: 629145600\r\n\r\n",
       413},
      {"unknown coding",
       "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nX-Zept-Token: " + m_bridge->token() + "\r\nTransfer-Encoding: gzip\r\n\r\n",
       501},
      {"malformed", "POST /ipc/echo HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
  };
  // Two Host, Origin or Content-Length headers, each of which alone would pass.
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string token = "X-Zept-Token: " + m_bridge->token() + "\r\n";
  const std::string origin = "Origin: http://127.0.0.1:" + port + "\r\n";
  // Everything else in these heads is in order, and even equal values are refused, so the
  // repetition alone causes the 400. The two bytes of body match the announced length of 2.
  for (std::string twice : {host + host + token, host + token + origin + origin,
                            host + token + "Content-Length: 2\r\nContent-Length: 2\r\n"}) {
    cases.push_back({"twice: " + twice, "POST /ipc/echo HTTP/1.1\r\n" + twice + "\r\n{}", 400});
  }
  for (const auto& c : cases) {
    testing_support::LoopbackConnection connection(m_bridge->port());
    ASSERT_TRUE(connection.send(c.head)) << c.what;
    auto answer = connection.read_answer(std::chrono::seconds(30));
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
    // The announced body may still follow, and on a kept connection it would be taken for the next
    // request. So the answer says that the connection ends, and the server really closes it; each
    // case therefore opens a new one.
    EXPECT_NE(answer->head.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_TRUE(connection.closed_within(std::chrono::seconds(30))) << c.what;
  }
}

// Event streams have threads of their own: with more streams open than the server has workers,
// a command is still answered.
TEST_F(BrowserBridgeTest, CommandsAreAnsweredWhileManyEventStreamsAreOpen) {
  // Holds the connections until the test ends, so that all 70 are still in use when the command is
  // posted.
  std::vector<std::unique_ptr<testing_support::LoopbackConnection>> streams;
  for (int i = 0; i < 70; ++i) {
    auto stream = std::make_unique<testing_support::LoopbackConnection>(m_bridge->port());
    ASSERT_TRUE(
        stream->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_bridge->port()) +
                     "\r\nX-Zept-Token: " + m_bridge->token() + "\r\n\r\n"));
    streams.push_back(std::move(stream));
  }
  // Each stream is open once the head of its answer has arrived.
  for (auto& stream : streams) {
    auto head = stream->read_answer(std::chrono::seconds(30));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_NE(head->head.find("text/event-stream"), std::string::npos);
  }
  auto res = post("echo", R"({"x":1})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"x":1})");
}

}  // namespace
}  // namespace zept::shell
