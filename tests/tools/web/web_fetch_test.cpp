/*
 * Runs the fetch tool inside the test program against servers on loopback, with its name lookup
 * and socket opening replaced. A test sets pages and lookup answers, then calls the tool: the
 * replaced lookup hands it addresses to judge, and the replaced socket opening notes the address
 * it was given and leads the connection to the loopback server. The result or error is compared,
 * and the recorded lookups, addresses and requests show what the tool did before it answered.
 * Answers have to be set before a fetch needs them.
 */
#include "tools/web/web_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "support/fake_model_server.hpp"
#include "support/fake_web_server.hpp"

namespace zept::tools::web {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::FakeWebServer;
using testing_support::WebPage;

// Reads the address with the URL parser, so an IPv6 address needs its brackets. The text must be
// an address, as both the URL and its ip are dereferenced.
IpAddress ip(const std::string& text) {
  auto url = parse_url("http://" + text + "/");
  return *url->ip;
}

// Public hosts served on loopback: names resolve to the addresses the test gives (one answer
// per lookup, the last repeating), and every connection, to whatever checked address, is made
// to the test's loopback server instead, so nothing is sent to the address itself. It records what
// was looked up and what the fetch connected to.
class StandInNetwork {
 public:
  explicit StandInNetwork(int server_port) : m_port(server_port) {}

  // The outer list has one entry per lookup and the inner one the addresses of that answer: {{a,
  // b}} is one answer with two addresses, {{a}, {b}} two answers in turn. Earlier answers for the
  // host are replaced. It takes no lock, so call it before the fetch starts.
  void answer(const std::string& host, std::vector<std::vector<IpAddress>> answers) {
    m_answers[host] = std::move(answers);
  }

  // Both hooks keep a pointer to this object, so it must outlive every tool built from the result.
  FetchNetwork network() {
    FetchNetwork network;
    network.resolve = [this](const std::string& host) -> Result<std::vector<IpAddress>> {
      std::lock_guard lock(m_mutex);
      m_lookups.push_back(host);
      // A host with no answers gets an empty list here, which then reads as a failed lookup.
      auto& answers = m_answers[host];
      if (answers.empty())
        return fail(AppError::provider("Could not resolve host: " + host));
      // Copied first, because erase would overwrite the front. With answers A, B, C, the lookups
      // give A, B, C, C and so on: the last one is kept.
      auto answer = answers.front();
      if (answers.size() > 1)
        answers.erase(answers.begin());
      return answer;
    };
    // The requested port, like the three numbers after it, is ignored: the connection goes to
    // m_port whatever the URL says.
    network.open_socket = [this](const IpAddress& address, std::uint16_t, int, int, int) {
      std::lock_guard lock(m_mutex);
      m_connected_to.push_back(address);
      // An IPv4 socket even when the checked address is IPv6, since the server it will reach is on
      // 127.0.0.1.
      net::OpenedSocket opened{.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
      sockaddr_in server{};
      server.sin_family = AF_INET;
      server.sin_port = htons(static_cast<std::uint16_t>(m_port));
      server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      opened.connect_to.emplace();
      std::memcpy(&*opened.connect_to, &server, sizeof server);
      opened.connect_to_length = sizeof server;
      return opened;
    };
    return network;
  }

  std::vector<std::string> lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
  }
  std::vector<IpAddress> connected_to() const {
    std::lock_guard lock(m_mutex);
    return m_connected_to;
  }

 private:
  int m_port;
  mutable std::mutex m_mutex;
  std::map<std::string, std::vector<std::vector<IpAddress>>> m_answers;
  std::vector<std::string> m_lookups;
  std::vector<IpAddress> m_connected_to;
};

class WebFetch : public ::testing::Test {
 protected:
  // server is declared before stand_in and so exists first, which makes its port available here.
  WebFetch() : stand_in(server.port()) {
    stand_in.answer("public.test", {{ip("198.51.100.7")}});
    stand_in.answer("evil.test", {{ip("127.0.0.1")}});
    stand_in.answer("mixed.test", {{ip("198.51.100.7"), ip("10.0.0.1")}});
  }

  std::string at(const std::string& path) const {
    return "http://public.test:" + std::to_string(server.port()) + path;
  }

  Result<json::Value> fetch(json::Value arguments) {
    WebFetchTool tool(stand_in.network());
    return tool.execute(std::move(arguments), context);
  }
  Result<json::Value> fetch_url(const std::string& url) { return fetch({{"url", url}}); }

  // Turns a result into text that can be compared: a fetch that should have failed shows as
  // "success".
  std::string failure_of(const std::string& url) {
    auto result = fetch_url(url);
    return result ? "success" : result.error().display();
  }

  FakeWebServer server;
  StandInNetwork stand_in;
  ToolContext context;
};

TEST_F(WebFetch, ConnectsOnlyToTheAddressItChecked) {
  // A name that answers a public address first and a loopback one afterwards.
  stand_in.answer("rebind.test", {{ip("198.51.100.9")}, {ip("198.51.100.9")}, {ip("127.0.0.1")}});
  server.set("/page.html", WebPage::html("<p>hello</p>"));
  server.set("/again", WebPage::redirect("/page.html"));
  const std::string port = std::to_string(server.port());

  auto result = fetch_url("http://rebind.test:" + port + "/page.html");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)["content"], "hello");
  // One lookup for one fetch: a second between check and connection could bring a different
  // address.
  EXPECT_EQ(stand_in.lookups(), std::vector<std::string>{"rebind.test"});
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(stand_in.connected_to(), std::vector<IpAddress>{ip("198.51.100.9")});

  // A redirect is checked anew, so a later loopback answer is refused before any connection.
  EXPECT_EQ(failure_of("http://rebind.test:" + port + "/again"),
            "permission denied: Access to private/reserved IP addresses is not allowed");
  EXPECT_EQ(stand_in.connected_to().size(), 2u);
}

TEST_F(WebFetch, ReturnsThePagesTextWithItsContentType) {
  server.set("/page.html",
             WebPage::html("<title>T</title><h1>Title</h1><p>A &amp; B and Tom & Jerry; friends"
                           "</p><p>It&#8217;s &lt;fine&gt;</p>"));
  auto result = fetch_url("  " + at("/page.html") + "\n");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(json::dump(*result),
            json::dump({{"content", "T\nTitle\nA & B and Tom & Jerry; friends\nIt\u2019s <fine>"},
                        {"content_type", "text/html; charset=utf-8"},
                        {"truncated", false},
                        {"url", at("/page.html")}}));
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.headers.at("user-agent"), "ZEPT-Agent/1.0 (Web content retrieval)");
  EXPECT_EQ(request.headers.at("accept"), "text/html,text/plain,*/*");
  EXPECT_EQ(request.headers.at("accept-language"), "en-US,en;q=0.9,vi;q=0.8");
}

TEST_F(WebFetch, CutsTheTextToMaxChars) {
  // The whitespace around the digits goes before the limit is applied, so a limit of 10 cuts
  // nothing.
  server.set("/ten", {200, {{"Content-Type", "text/plain"}}, "  0123456789 \n"});
  // Three characters of two bytes each: a limit of 2 keeps two of them, four bytes, so characters
  // are counted and not bytes.
  server.set("/wide", {200, {{"Content-Type", "text/plain"}}, "\u00e9\u00e9\u00e9"});
  auto note = [](int n) {
    return "\n\n[Content truncated at " + std::to_string(n) +
           " characters. Use max_chars parameter to get more.]";
  };
  struct Case {
    std::string path;
    // A JSON value and not an int, so that rows can pass wrong types. 3.0 and "3" are not taken as
    // limits, and all ten digits return.
    json::Value max_chars;
    std::string content;
    bool truncated;
  };
  const Case cases[] = {
      {"/ten", 10, "0123456789", false},  {"/ten", 9, "012345678" + note(9), true},
      {"/ten", 0, note(0), true},         {"/ten", 50000, "0123456789", false},
      {"/ten", -5, "0123456789", false},  {"/ten", 3.0, "0123456789", false},
      {"/ten", "3", "0123456789", false}, {"/wide", 2, "\u00e9\u00e9" + note(2), true},
  };
  for (const auto& c : cases) {
    auto result = fetch({{"url", at(c.path)}, {"max_chars", c.max_chars}});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["content"], c.content) << c.max_chars;
    EXPECT_EQ((*result)["truncated"], c.truncated) << c.max_chars;
  }
}

TEST_F(WebFetch, DecodesByCharsetAndConvertsOnlyHtml) {
  struct Case {
    std::string path;
    std::optional<std::string> content_type;
    std::string body;
    std::string content_type_shown;
    std::string content;
  };
  // The type is reported in lower case with its quotes kept. Bytes 0x93 and 0x94 are curly quotes
  // in windows-1252, while 0x93 0xFA is one character in Shift_JIS. With an unknown charset the
  // ASCII part survives and byte 0xFF becomes U+FFFD. Tags are removed for the HTML types and kept
  // in text/plain.
  const Case cases[] = {
      {"/latin1", "Text/HTML; Charset=\"ISO-8859-1\"", "<p>caf\xe9</p>",
       "text/html; charset=\"iso-8859-1\"", "caf\u00e9"},
      {"/cp1252", "text/plain; charset=windows-1252", "\x93q\x94",
       "text/plain; charset=windows-1252", "\u201cq\u201d"},
      {"/sjis", "text/plain; charset=Shift_JIS", "\x93\xfa\x96\x7b",
       "text/plain; charset=shift_jis", "\u65e5\u672c"},
      {"/unknown", "text/plain; charset=x-no-such", "ok \xff", "text/plain; charset=x-no-such",
       "ok \uFFFD"},
      {"/xhtml", "application/xhtml+xml", "<p>a</p><p>b</p>", "application/xhtml+xml", "a\nb"},
      {"/plain", "text/plain", "  <p>a</p>  ", "text/plain", "<p>a</p>"},
      {"/json", "application/json", "{\"a\": 1}\n", "application/json", "{\"a\": 1}"},
  };
  for (const auto& c : cases) {
    WebPage page{200, {}, c.body};
    if (c.content_type)
      page.headers.emplace_back("Content-Type", *c.content_type);
    server.set(c.path, page);
    auto result = fetch_url(at(c.path));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["content_type"], c.content_type_shown) << c.path;
    EXPECT_EQ((*result)["content"], c.content) << c.path;
  }
}

TEST_F(WebFetch, TakesABodyWithoutContentTypeAsHtml) {
  FakeResponse no_type;
  no_type.body = "<p>a</p><p>b</p>";
  FakeModelServer bare({no_type});
  // The fixture's network leads to its own server, so this one needs another. The URL names no
  // port, which does not matter as the socket hook picks it.
  StandInNetwork to_bare(bare.port());
  to_bare.answer("bare.test", {{ip("198.51.100.8")}});
  auto result = WebFetchTool(to_bare.network()).execute({{"url", "http://bare.test/"}}, context);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)["content_type"], "text/html");
  EXPECT_EQ((*result)["content"], "a\nb");
}

TEST_F(WebFetch, ReadsTwoMebibytesOfABody) {
  const std::string script = "<script>" + std::string(100 * 1024, 'x') + "</script>";
  server.set("/late", WebPage::html("<html><head>" + script + "</head><body>the text</body>"));
  server.set("/huge",
             {200, {{"Content-Type", "text/plain"}}, std::string(2 * 1024 * 1024, 'a') + "tail"});
  server.set("/exact", {200, {{"Content-Type", "text/plain"}}, std::string(2 * 1024 * 1024, 'b')});

  auto late = fetch_url(at("/late"));
  ASSERT_TRUE(late) << late.error().display();
  EXPECT_EQ((*late)["content"], "the text");
  EXPECT_EQ((*late)["truncated"], false);
  // Both bodies are far above the limit of 32768 characters, so both count as truncated. The note
  // follows the cut, hence the comparison of the first 32768 only; the letter after the slash
  // tells which fill to expect.
  for (const auto* path : {"/huge", "/exact"}) {
    auto result = fetch({{"url", at(path)}, {"max_chars", 32768}});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ((*result)["truncated"], true) << path;
    EXPECT_EQ((*result)["content"].get<std::string>().substr(0, 32768),
              std::string(32768, path[1] == 'h' ? 'a' : 'b'));
  }
}

TEST_F(WebFetch, FollowsRedirectsOnlyToAllowedTargets) {
  server.set("/page.html", WebPage::html("<p>arrived</p>"));
  // /hopN needs N redirects, so /hop5 just fits and /hop6 is one too many. Odd hops answer 307 and
  // even ones 301, so both kinds are followed on the way.
  for (int i = 1; i <= 6; ++i) {
    server.set("/hop" + std::to_string(i),
               WebPage::redirect(i == 1 ? "/page.html" : "/hop" + std::to_string(i - 1),
                                 i % 2 == 0 ? 301 : 307));
  }
  const std::string port = std::to_string(server.port());
  // This target and the next two name a page that exists, so following one of them would give
  // "success" and not an error.
  server.set("/to-loopback", WebPage::redirect("http://127.0.0.1:" + port + "/page.html"));
  server.set("/to-evil", WebPage::redirect("http://evil.test:" + port + "/page.html"));
  server.set("/to-localhost", WebPage::redirect("http://localhost:" + port + "/page.html"));
  server.set("/to-file", WebPage::redirect("file:///etc/passwd"));
  server.set("/to-bad", WebPage::redirect("http://[::1/"));

  auto five = fetch_url(at("/hop5"));
  ASSERT_TRUE(five) << five.error().display();
  EXPECT_EQ((*five)["content"], "arrived");
  // The url field holds the address asked for, not the one the redirects ended at.
  EXPECT_EQ((*five)["url"], at("/hop5"));

  const std::pair<std::string, std::string> refused[] = {
      {"/hop6", "provider error: Fetch error: Maximum (5) redirects followed"},
      {"/to-loopback", "permission denied: Access to private/reserved IP addresses is not allowed"},
      {"/to-evil", "permission denied: Access to private/reserved IP addresses is not allowed"},
      {"/to-localhost", "permission denied: Access to localhost is not allowed"},
      {"/to-file", "validation error: Scheme 'file' not allowed \u2014 only http/https"},
      {"/to-bad", "validation error: Invalid URL: invalid IPv6 address"},
      {"/missing", "provider error: HTTP 404 when fetching " + at("/missing")},
  };
  for (const auto& [path, text] : refused)
    EXPECT_EQ(failure_of(at(path)), text) << path;
  // No connection ever went to anything but the public stand-in.
  for (const auto& address : stand_in.connected_to())
    EXPECT_EQ(address, ip("198.51.100.7"));
}

TEST_F(WebFetch, RefusesLocalAndPrivateHostsBeforeConnecting) {
  const std::string private_text =
      "permission denied: Access to private/reserved IP addresses is not allowed";
  const std::string local_text = "permission denied: Access to localhost is not allowed";
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1/", private_text},
      {"http://2130706433/", private_text},
      {"http://127.1/", private_text},
      {"http://0x7f.1/", private_text},
      {"http://0177.0.0.1/", private_text},
      {"http://%31%32%37.0.0.1/", private_text},
      {"http://\uff11\uff12\uff17.\uff10.\uff10.\uff11/", private_text},
      {"http://[::1]/", private_text},
      {"http://[::ffff:127.0.0.1]/", private_text},
      {"http://0.0.0.0/", private_text},
      {"http://[::]/", private_text},
      {"http://0.0.0.1/", private_text},
      {"http://[::127.0.0.1]/", private_text},
      {"http://[64:ff9b::7f00:1]/", private_text},
      {"http://[2002:7f00:1::]/", private_text},
      {"http://198.18.0.1/", private_text},
      {"http://198.19.255.255/", private_text},
      {"http://224.0.0.1/", private_text},
      {"http://240.0.0.1/", private_text},
      {"http://[fec0::1]/", private_text},
      {"http://[ff02::1]/", private_text},
      {"http://10.1.2.3/", private_text},
      {"http://100.100.0.1/", private_text},
      {"http://169.254.1.1/", private_text},
      {"http://192.0.0.8/", private_text},
      {"http://172.16.5.4/", private_text},
      {"http://172.31.0.1/", private_text},
      {"http://192.168.1.1/", private_text},
      {"http://255.255.255.255/", private_text},
      {"http://[fc00::1]/", private_text},
      {"http://[fdff::1]/", private_text},
      {"http://[fe80::1]/", private_text},
      {"http://[::ffff:10.0.0.1]/", private_text},
      {"http://evil.test/", private_text},
      {"http://mixed.test/", private_text},
      {"http://LOCALHOST/", local_text},
      {"http://localhost:8080/", local_text},
      {"http://a.localhost/", local_text},
      {"http://printer.local/", local_text},
      {"http://localhost./", local_text},
      {"http://printer.LOCAL../", local_text},
      {"ftp://x.org/", "validation error: Scheme 'ftp' not allowed \u2014 only http/https"},
      {"", "validation error: Invalid URL: relative URL without a base"},
      {"  ", "validation error: Invalid URL: relative URL without a base"},
      {"http://", "validation error: Invalid URL: empty host"},
  };
  for (const auto& [url, text] : cases)
    EXPECT_EQ(failure_of(url), text) << url;
  // Covers every row above, so these checks have to stay ahead of anything that connects.
  EXPECT_TRUE(stand_in.connected_to().empty());
  EXPECT_TRUE(server.requests().empty());

  for (const char* passes :
       {"http://100.128.0.1/", "http://172.32.0.1/", "http://192.0.1.1/", "http://198.20.0.1/",
        "http://[2001:db8::1]/", "http://[::ffff:8.8.8.8]/"}) {
    EXPECT_TRUE(validate_fetch_url(passes)) << passes;
  }
  for (const auto& missing :
       {json::Value::object(), json::Value{{"url", 5}}, json::Value{{"url", nullptr}}}) {
    auto result = fetch(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "validation error: url is required");
  }
}

TEST_F(WebFetch, IgnoresTheEnvironmentsProxies) {
  FakeModelServer proxy({FakeResponse::json(200, "OK", "{}")});
  const std::string proxy_root = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* variables[] = {"http_proxy", "https_proxy", "ALL_PROXY", "HTTP_PROXY"};
  for (const char* name : variables)
    setenv(name, proxy_root.c_str(), 1);
  server.set("/page.html", WebPage::html("<p>direct</p>"));
  auto result = fetch_url(at("/page.html"));
  // Unset before the assertion, which would return from the test on failure and leave the
  // variables set for later tests in this process.
  for (const char* name : variables)
    unsetenv(name);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ((*result)["content"], "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(WebFetch, EndsWhenTheRunIsCancelled) {
  // The body is gated, so the response cannot finish before release is called.
  FakeResponse held{.status = 200,
                    .reason = "OK",
                    .headers = {"Content-Type: text/html"},
                    .body = std::nullopt,
                    .chunks = {{.bytes = "never", .gated = true}}};
  FakeModelServer silent({held});
  StandInNetwork to_silent(silent.port());
  to_silent.answer("slow.test", {{ip("198.51.100.8")}});
  WebFetchTool tool(to_silent.network());
  // Waits until the request has arrived, so the cancel hits a fetch under way and not one yet to
  // start.
  std::thread canceller([&] {
    silent.wait_for_requests(1, 60s);
    context.cancel->cancel();
  });
  auto result = tool.execute({{"url", "http://slow.test/"}}, context);
  // Joined before the assertions, because returning with the thread unjoined would end the
  // program.
  canceller.join();
  // Comes after the tool has returned, so the held answer cannot be what ended the fetch.
  silent.release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace zept::tools::web
