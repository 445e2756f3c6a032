// The program's page fetch end to end, inside a network namespace of the test's own: the page
// server listens on 198.51.100.2 as a public host, a witness on 127.0.0.1 counts every
// connection it accepts, and `zept tool web_fetch` runs inside with a hosts file of the test's
// names. The namespace has no route out, so even a faulty fetch cannot reach another machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/json.hpp"
#include "support/fake_model_server.hpp"
#include "support/fake_web_server.hpp"
#include "support/network_namespace.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::FakeWebServer;
using testing_support::NetworkNamespace;
using testing_support::WebPage;

// A file that does not exist gives an empty string, not an error; fetch_all relies on this when a
// command left no exit status.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  // Stays -1 when the command left no exit status, a value no real exit status can equal.
  int rc = -1;
  std::string out;
  // Standard error without log lines and the policy's line.
  std::string err;
};

// Gives each test a namespace with a page server and a witness in it, plus a temporary directory
// with the hosts file, home and scripts. A test puts pages on the server, runs the program through
// fetch or fetch_all, then asks the servers what reached them.
class WebFetchInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes before the readiness check so that a run without root counts as skipped, not
    // failed.
    if (::geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(ns.ready()) << "could not make the network namespace " << ns.name();
    ns.inside([&] {
      pages = std::make_unique<FakeWebServer>("198.51.100.2");
      witness = std::make_unique<FakeModelServer>(
          std::vector<FakeResponse>{FakeResponse::json(200, "OK", "{}")}, "127.0.0.1");
    });
    // mixed.test stands on two lines, so one lookup yields a public and a private address. The
    // stream is a temporary, closed and flushed at the end of the statement.
    std::ofstream(dir.path() / "hosts") << "127.0.0.1 evil.test\n198.51.100.2 public.test\n"
                                           "198.51.100.2 mixed.test\n10.0.0.1 mixed.test\n";
    fs::create_directories(dir.path() / "home/.zept");
    std::ofstream(dir.path() / "home/.zept/credentials.json") << R"({"provider:brave": "k"})";
    fs::permissions(dir.path() / "home/.zept/credentials.json",
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  std::string page(const std::string& path) const {
    return "http://198.51.100.2:" + std::to_string(pages->port()) + path;
  }
  std::string witness_port() const { return std::to_string(witness->port()); }

  // Runs one `zept tool web_fetch` per argument object, all in one run inside the namespace.
  std::vector<Outcome> fetch_all(const std::vector<json::Value>& calls,
                                 const std::string& environment = "") {
    // Call i owns the files i.arg, i.out, i.err and i.rc, so the results of one run can be told
    // apart.
    std::string script;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto base = (dir.path() / std::to_string(i)).string();
      // The JSON travels through a file and a quoted "$(cat ...)", so its quotes and spaces need
      // no shell escaping.
      std::ofstream(base + ".arg") << json::dump(calls[i]);
      // The environment is pasted in unquoted as assignments before the program, so it holds for
      // this command only and its values must have no spaces. The echo after ";" runs whatever the
      // status, and the next call follows even after a failure.
      script += "HOME='" + (dir.path() / "home").string() + "' ZEPT_CREDENTIAL_STORE=file " +
                environment + " " + ZEPT_BINARY + " tool web_fetch \"$(cat '" + base +
                ".arg')\" --yes >'" + base + ".out' 2>'" + base + ".err'; echo $? >'" + base +
                ".rc'\n";
    }
    std::ofstream(dir.path() / "script.sh") << script;
    testing_support::run_shell(
        ns.command((dir.path() / "hosts").string(), (dir.path() / "script.sh").string()));
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto base = dir.path() / std::to_string(i);
      Outcome outcome;
      const std::string rc = read_file(base.string() + ".rc");
      // stoi stops at the newline that echo wrote, so "1\n" gives 1.
      outcome.rc = rc.empty() ? -1 : std::stoi(rc);
      outcome.out = read_file(base.string() + ".out");
      std::istringstream err(read_file(base.string() + ".err"));
      for (std::string line; std::getline(err, line);) {
        // Only these two kinds of line are left out; anything else stays and breaks an exact
        // comparison. Each kept line gets its newline back, which is why expected errors end in
        // one.
        if (line.find(" INFO ") == std::string::npos && !line.starts_with("policy: ")) {
          outcome.err += line + "\n";
        }
      }
      outcomes.push_back(outcome);
    }
    return outcomes;
  }

  Outcome fetch(const json::Value& call, const std::string& environment = "") {
    return fetch_all({call}, environment).at(0);
  }

  // The process id keeps test programs that run at the same time from using one name. Declared
  // first, the namespace is destroyed after the servers that live in it.
  NetworkNamespace ns{"zept-i16-" + std::to_string(::getpid()), {"198.51.100.2/32"}};
  testing_support::TempDir dir;
  std::unique_ptr<FakeWebServer> pages;
  std::unique_ptr<FakeModelServer> witness;
};

TEST_F(WebFetchInNamespace, ReadsPublicPages) {
  pages->set("/page.html",
             WebPage::html("<html><head><title>T</title>\n<style>body { color: red }</style>"
                           "<script>var s = \"<p>no</p>\";</script></head>\n<body><h1>Title</h1>\n"
                           "<p>A &amp; B and Tom & Jerry; friends</p>\n"
                           "<p>It&#8217;s &lt;fine&gt; &mdash; &#x263A;</p>\n"
                           "<div>line1<br/>line2</div>\n<p>x &copy; y</p>\n</body></html>"));
  // Byte 0xE9 is é in ISO-8859-1 but not valid UTF-8 here, so the right result shows that the
  // charset was used.
  pages->set("/latin1", WebPage::html("<p>caf\xe9</p>", "text/html; charset=ISO-8859-1"));
  pages->set("/late",
             WebPage::html("<script>" + std::string(100 * 1024, 'x') + "</script><p>kept</p>"));
  pages->set("/ten", {200, {{"Content-Type", "text/plain"}}, "0123456789"});
  const std::string port = std::to_string(pages->port());

  const auto outcomes = fetch_all({
      {{"url", page("/page.html")}},
      {{"url", "http://public.test:" + port + "/latin1"}},
      {{"url", page("/late")}},
      {{"url", page("/ten")}, {"max_chars", 9}},
      {{"url", page("/ten")}, {"max_chars", 0}},
      {{"url", page("/ten")}, {"max_chars", 50000}},
      {{"url", page("/ten")}, {"max_chars", -5}},
      {{"url", page("/missing")}},
  });
  ASSERT_EQ(outcomes.size(), 8u);
  EXPECT_EQ(outcomes[0].rc, 0) << outcomes[0].err;
  EXPECT_EQ(outcomes[0].out,
            json::dump({{"content",
                         "T\nTitle\nA & B and Tom & Jerry; friends\nIt\u2019s <fine> "
                         "\u2014 \u263A\nline1\nline2\nx  y"},
                        {"content_type", "text/html; charset=utf-8"},
                        {"truncated", false},
                        {"url", page("/page.html")}}) +
                "\n");
  // When the output is not JSON this returns the error text in brackets, so the failed comparison
  // shows the cause.
  auto content = [&](std::size_t i) {
    auto value = json::parse_text(outcomes[i].out);
    return value ? (*value)["content"].get<std::string>() : "(" + outcomes[i].err + ")";
  };
  EXPECT_EQ(content(1), "caf\u00e9");
  EXPECT_EQ(content(2), "kept");
  auto note = [](int n) {
    return "\n\n[Content truncated at " + std::to_string(n) +
           " characters. Use max_chars parameter to get more.]";
  };
  // Ten characters cut to nine leave "012345678", and a limit of 0 leaves the note alone. The note
  // is added after the cut and does not count towards the limit. A limit of -5 cuts nothing.
  EXPECT_EQ(content(3), "012345678" + note(9));
  EXPECT_EQ(content(4), note(0));
  EXPECT_EQ(content(5), "0123456789");
  EXPECT_EQ(content(6), "0123456789");
  EXPECT_EQ(outcomes[7].err, "provider error: HTTP 404 when fetching " + page("/missing") + "\n");

  const auto request = pages->requests().at(0);
  EXPECT_EQ(request.headers.at("user-agent"), "ZEPT-Agent/1.0 (Web content retrieval)");
  EXPECT_EQ(request.headers.at("accept"), "text/html,text/plain,*/*");
  EXPECT_EQ(request.headers.at("accept-language"), "en-US,en;q=0.9,vi;q=0.8");
  EXPECT_EQ(witness->connections(), 0);
}

TEST_F(WebFetchInNamespace, RefusesLocalAndPrivateAddressesWithoutConnecting) {
  const std::string w = witness_port();
  const std::string p = std::to_string(pages->port());
  const std::string private_text =
      "permission denied: Access to private/reserved IP addresses is not allowed\n";
  const std::string local_text = "permission denied: Access to localhost is not allowed\n";
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string host : {"127.0.0.1",
                                 "2130706433",
                                 "127.1",
                                 "0x7f.1",
                                 "0177.0.0.1",
                                 "%31%32%37.0.0.1",
                                 "\uff11\uff12\uff17.\uff10.\uff10.\uff11",
                                 "[::1]",
                                 "[::ffff:127.0.0.1]",
                                 "0.0.0.0",
                                 "[::]",
                                 "evil.test",
                                 "0.0.0.1",
                                 "[::127.0.0.1]",
                                 "[64:ff9b::7f00:1]",
                                 "[2002:7f00:1::]",
                                 "198.18.0.1",
                                 "224.0.0.1",
                                 "240.0.0.1",
                                 "[fec0::1]",
                                 "[ff02::1]",
                                 "10.1.2.3",
                                 "100.100.0.1",
                                 "169.254.1.1",
                                 "192.0.0.8",
                                 "172.16.5.4",
                                 "192.168.1.1",
                                 "255.255.255.255",
                                 "[fc00::1]",
                                 "[fe80::1]"}) {
    cases.emplace_back("http://" + host + ":" + w + "/", private_text);
  }
  // The page server does listen on the public one of its two addresses, so a fetch that took that
  // address would succeed. One private address is enough to refuse the name.
  cases.emplace_back("http://mixed.test:" + p + "/", private_text);
  // a.localhost and printer.local are not in the hosts file, yet the localhost text is expected,
  // so the name alone decides.
  for (const std::string host :
       {"LOCALHOST", "localhost", "a.localhost", "printer.local", "localhost."}) {
    cases.emplace_back("http://" + host + ":" + w + "/", local_text);
  }
  // Public addresses that pass the rules; the namespace has no route to them.
  for (const std::string host : {"100.128.0.1", "172.32.0.1", "192.0.1.1"}) {
    cases.emplace_back("http://" + host + ":" + w + "/", "provider error: Fetch error: ");
  }
  std::vector<json::Value> calls;
  for (const auto& [url, text] : cases)
    calls.push_back({{"url", url}});
  const auto outcomes = fetch_all(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outcomes[i].rc, 1) << cases[i].first;
    EXPECT_TRUE(outcomes[i].err.starts_with(cases[i].second))
        << cases[i].first << ": " << outcomes[i].err;
  }
  // The error text alone would not show that a refusal came in time; these counts do.
  EXPECT_EQ(witness->connections(), 0);
  EXPECT_TRUE(pages->requests().empty());
}

TEST_F(WebFetchInNamespace, FollowsOnlyRedirectsThatPassTheRules) {
  const std::string w = witness_port();
  pages->set("/page.html", WebPage::html("<p>arrived</p>"));
  pages->set("/to-loopback", WebPage::redirect("http://127.0.0.1:" + w + "/"));
  pages->set("/to-evil", WebPage::redirect("http://evil.test:" + w + "/"));
  pages->set("/to-localhost", WebPage::redirect("http://localhost:" + w + "/"));
  pages->set("/to-file", WebPage::redirect("file:///etc/passwd"));
  // /hopN takes N redirects to reach the page: /hop5 uses the five allowed and /hop6 needs one
  // more. The targets after the first are relative, so "hop4" has to be resolved against the URL
  // that sent it.
  for (int i = 1; i <= 6; ++i) {
    pages->set("/hop" + std::to_string(i),
               WebPage::redirect(i == 1 ? "/page.html" : "hop" + std::to_string(i - 1)));
  }
  const auto outcomes = fetch_all({{{"url", page("/hop5")}},
                                   {{"url", page("/hop6")}},
                                   {{"url", page("/to-loopback")}},
                                   {{"url", page("/to-evil")}},
                                   {{"url", page("/to-localhost")}},
                                   {{"url", page("/to-file")}}});
  EXPECT_TRUE(outcomes[0].out.starts_with(R"({"content":"arrived")")) << outcomes[0].err;
  EXPECT_EQ(outcomes[1].err, "provider error: Fetch error: Maximum (5) redirects followed\n");
  EXPECT_EQ(outcomes[2].err,
            "permission denied: Access to private/reserved IP addresses is not allowed\n");
  EXPECT_EQ(outcomes[3].err,
            "permission denied: Access to private/reserved IP addresses is not allowed\n");
  EXPECT_EQ(outcomes[4].err, "permission denied: Access to localhost is not allowed\n");
  EXPECT_EQ(outcomes[5].err,
            "validation error: Scheme 'file' not allowed \u2014 only http/https\n");
  EXPECT_EQ(witness->connections(), 0);
}

TEST_F(WebFetchInNamespace, NeverGoesThroughTheEnvironmentsProxy) {
  pages->set("/page.html", WebPage::html("<p>direct</p>"));
  // The witness acts as the proxy: it would answer a request sent there, so use of any of the four
  // variables shows up in its count.
  const std::string proxy = "http://127.0.0.1:" + witness_port();
  const auto outcome =
      fetch({{"url", "http://public.test:" + std::to_string(pages->port()) + "/page.html"}},
            "http_proxy=" + proxy + " https_proxy=" + proxy + " ALL_PROXY=" + proxy +
                " HTTP_PROXY=" + proxy);
  EXPECT_TRUE(outcome.out.starts_with(R"({"content":"direct")")) << outcome.err;
  EXPECT_EQ(pages->requests().size(), 1u);
  EXPECT_EQ(witness->connections(), 0);
}

}  // namespace
}  // namespace zept
