/*
 * Compares this program's URL parser with the one built into node, so the expected values are
 * node's and none are written out here. Inputs go to a single node run as shell arguments, and
 * each comes back as one line, either host and normalised href or "!" for a refusal. The parser's
 * result is put in the same form and compared by position. Both tests need node on the path.
 */
#include "tools/web/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/run_shell.hpp"

namespace zept::tools::web {
namespace {

using testing_support::run_shell;

// Inside single quotes the shell changes nothing, so only a quote in the text needs care: it's
// becomes 'it'\''s', which closes the string, adds an escaped quote and opens it again.
std::string shell_quote(const std::string& text) {
  return "'" + text::replace_all(text, "'", "'\\''") + "'";
}

// What node's built-in URL makes of each input (with a base when one is given): its hostname
// and href, or "!" when it refuses the input.
std::vector<std::string> node_reading(const std::vector<std::string>& inputs,
                                      const std::string& base = {}) {
  // The script stands in single quotes for the shell, so its own strings must use double ones.
  // With -e the arguments start at argv[1]; the first is the base, passed even when empty so that
  // the inputs keep their places.
  std::string command =
      "node -e 'const [base, ...inputs] = process.argv.slice(1);"
      "for (const input of inputs) { try { const u = base ? new URL(input, base) : new URL(input);"
      " console.log(u.hostname + \" \" + u.href); } catch (e) { console.log(\"!\"); } }' " +
      shell_quote(base);
  for (const auto& input : inputs)
    command += " " + shell_quote(input);
  std::vector<std::string> lines;
  const std::string output = run_shell(command);
  for (auto line : text::split(output, '\n')) {
    // Splitting leaves an empty piece after the last newline. A real result is never empty, since
    // it holds at least "!" or a space.
    if (!line.empty())
      lines.emplace_back(line);
  }
  return lines;
}

// Gives the parser's result in the form node_reading uses, so the two can be compared as strings.
std::string our_reading(const std::string& input, const Url* base = nullptr) {
  auto url = parse_url(input, base);
  if (!url)
    return "!";
  return url->host + " " + url->href();
}

TEST(FetchUrl, ParsesHostsAsNodeDoes) {
  // 2130706433 is 127 * 2^24 + 1, another spelling of 127.0.0.1. 4294967295 is the largest value
  // that fits an IPv4 address, and the next one must be refused.
  const std::vector<std::string> inputs = {
      "http://127.0.0.1/",
      "http://2130706433/",
      "http://127.1/",
      "http://0x7f.1/",
      "http://0177.0.0.1/",
      "http://0x7F000001/",
      "http://%31%32%37.0.0.1/",
      "http://\uff11\uff12\uff17.\uff10.\uff10.\uff11/",
      "http://127.0.0.1./",
      "http://4294967295/",
      "http://0.0.0.0/",
      "http://0/",
      "http://0x/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://4294967296/",
      "http://0x100000000/",
      "http://09.1/",
      "http://foo.0x1/",
      "http://1.2.3.09/",
      "http://[::1]/",
      "http://[::]/",
      "http://[::ffff:127.0.0.1]/",
      "http://[::127.0.0.1]/",
      "http://[64:ff9b::7f00:1]/",
      "http://[2002:7f00:1::]/",
      "http://[1:0:0:2::3:0]/",
      "http://[0:0:0:0:0:0:0:1]/",
      "http://[FEC0::1]:8080/",
      "http://[::1/",
      "http://[1::2::3]/",
      "http://[::ffff:1.2.3]/",
      "http://[::ffff:1.2.3.04]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://LOCALHOST:8080/",
      "http://localhost./",
      "http://Example.COM../",
      "http://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45\uff0e\uff43\uff4f\uff4d/",
      "http://b\u00fccher.de/",
      "http://xn--bcher-kva.de/",
      "http://%C3%A9t%C3%A9.fr/",
      "http://ex%41mple.com/",
      "http://example.com%2F/",
      "http://exa%25mple/",
      "http://a b/",
      "http://a<b/",
      "http:///x/",
      "http:\\\\x\\y",
      "HTTP://user:pa@ss@host/p",
      "https://example.com:443/",
      "http://example.com:80/",
      "http://example.com:/",
      "http://example.com:99999/",
      "http://example.com:8a/",
      "http://@host/",
      "http://user@/",
      "http://",
      "//host/",
      "host/path",
      "",
      "   ",
      "ftp://x/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "http://h/a/./b/../c/%2e%2E/d?q= x'\"#f g",
      "http://h/\u00e9t\u00e9?\u00e9#\u00e9",
      "http://h/a b/<c>/{d}/`e`",
      "http://h?x",
      "http://h#x",
      " \t http://h/a\tb\nc \x01"};
  const auto expected = node_reading(inputs);
  // The loop indexes both lists with i, so a short answer, as when node is missing, has to stop
  // the test here.
  ASSERT_EQ(expected.size(), inputs.size()) << "node did not read every URL";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The scheme-only reading of other schemes is ours alone; node's href is compared for
    // http and https only.
    auto ours = our_reading(inputs[i]);
    // A refusal is still compared, so node must refuse too. The test for "!" comes first because
    // the second parse is dereferenced.
    if (!ours.starts_with("!") && !parse_url(inputs[i])->is_http())
      continue;
    EXPECT_EQ(ours, expected[i]) << inputs[i];
  }
}

TEST(FetchUrl, ResolvesRedirectTargetsAsNodeDoes) {
  // The port, query and fragment show what a target inherits: "?z" keeps the path /a/b/c, "#g"
  // keeps q=1 as well, and "../../../d" stops at the root.
  const std::string base_text = "http://example.com:8080/a/b/c?q=1#f";
  auto base = parse_url(base_text);
  ASSERT_TRUE(base);
  const std::vector<std::string> targets = {"d",
                                            "./d",
                                            "../d",
                                            "../../../d",
                                            "/d",
                                            "//other.org/x",
                                            "\\\\other.org\\x",
                                            "?z",
                                            "#g",
                                            "",
                                            "http:d",
                                            "http://[::1]:9/",
                                            "https:/x",
                                            "https://x.org",
                                            "/a/%2e%2e/x",
                                            "d?e#f",
                                            "//127.1/",
                                            "/d e"};
  const auto expected = node_reading(targets, base_text);
  ASSERT_EQ(expected.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(our_reading(targets[i], &*base), expected[i]) << targets[i];
  }
}

}  // namespace
}  // namespace zept::tools::web
