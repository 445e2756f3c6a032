/*
 * Checks the exact text that html_to_text makes of HTML by comparing whole strings, so a stray
 * space or line break fails. One test runs a table of small inputs, each showing one rule or a
 * few; the other joins those rules in a page whose script is over 100 KiB. Both call the function
 * directly and share no state.
 */
#include "tools/web/html_to_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zept::tools::web {
namespace {

struct Case {
  std::string html;
  std::string text;
};

TEST(HtmlToText, ReadsTagsEntitiesAndLinesAsHtmlWritesThem) {
  // Entities are decoded once, so "&amp;lt;" gives "&lt;" and not "<". A name of 33 letters stays
  // as written, while the short unknown name in "R&D;" is dropped. Code 1114112 is one past the
  // last Unicode code point and becomes U+FFFD.
  const Case cases[] = {
      {"a&amp;b", "a&b"},
      // A well-formed name that is not known vanishes; both spaces stay.
      {"x &copy; y", "x  y"},
      // An "&" that starts no entity stays, with what follows it.
      {"Tom & Jerry", "Tom & Jerry"},
      {"Tom & Jerry; friends", "Tom & Jerry; friends"},
      {"A & B; C", "A & B; C"},
      {"&amp;lt;", "&lt;"},
      {"R&D;", "R"},
      {"&" + std::string(33, 'a') + ";", "&" + std::string(33, 'a') + ";"},
      {"&lt;b&gt; &quot;q&quot; &#39;s&apos; a&nbsp;b a&#160;b", "<b> \"q\" 's' a b a b"},
      {"&mdash;&#8212;&ndash;&#8211;&hellip;&#8230;", "\u2014\u2014\u2013\u2013......"},
      {"&#x263A;&#X263a;&#9731;&#8217;", "\u263A\u263A\u2603\u2019"},
      {"[&#0;&#xD800;&#1114112;&#99999999999999999999;]", "[\uFFFD\uFFFD\uFFFD\uFFFD]"},
      {"&#abc; &#x; &#;", ""},
      {"line1<br>line2", "line1\nline2"},
      {"line1<br/>line2", "line1\nline2"},
      {"line1<BR />line2", "line1\nline2"},
      {"a<span>b</span>c", "abc"},
      {"<script>var a = '<b>x</b>';</script>Hi", "Hi"},
      {"<STYLE type=x>p { color: red }</STYLE >Hi", "Hi"},
      {"<p>a</p><p>b</p>", "a\nb"},
      {"<p>a</p>&nbsp;<p>b</p>", "a\n\nb"},
      {"<p>a</p><p>&nbsp;</p><p>&nbsp;</p><div>&nbsp;</div><p>b</p>", "a\n\nb"},
      {"  <h1> Title </h1>\r\n\r\n  text\tmore  ", "Title\ntext\tmore"},
      // A second "<" forgets the first; a tag still open at the end is dropped.
      {"a <<p>b", "a\nb"},
      {"a<b", "a"},
      {"x > y", "x > y"},
      {"caf\u00e9 \u2603", "caf\u00e9 \u2603"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

TEST(HtmlToText, KeepsTheTextOfAPageAfterItsScripts) {
  // The script holds a tag inside a string and then a long filler; neither may end it early or
  // leak into the text.
  const std::string page =
      "<html><head><title>T</title>\n<style>body { color: red }</style>"
      "<script>var s = \"<p>no</p>\";" +
      std::string(100 * 1024, 'x') +
      "</script></head>\n<body><h1>Title</h1>\n"
      "<p>A &amp; B and Tom & Jerry; friends</p>\n"
      "<p>It&#8217;s &lt;fine&gt; &mdash; &#x263A;</p>\n"
      "<div>line1<br/>line2</div>\n<p>x &copy; y</p>\n</body></html>";
  EXPECT_EQ(
      html_to_text(page),
      "T\nTitle\nA & B and Tom & Jerry; friends\nIt\u2019s <fine> \u2014 \u263A\nline1\nline2\n"
      "x  y");
}

}  // namespace
}  // namespace zept::tools::web
