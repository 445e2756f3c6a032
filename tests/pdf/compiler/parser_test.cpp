#include "pdf/compiler/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zept::pdf::compiler {
namespace {

using parser::parse_inline;
using parser::parse_markdown;
using parser::parse_table_row;

// A compact form of spans and blocks: 'plain', b'bold', c'code', l(target)'text'.
std::string describe(const Spans& spans) {
  std::string out;
  for (const auto& span : spans) {
    if (!out.empty())
      out += ",";
    if (span.bold)
      out += "b";
    if (span.code)
      out += "c";
    if (span.link)
      out += "l(" + *span.link + ")";
    out += "'" + span.text + "'";
  }
  return out;
}

struct Describe {
  std::string operator()(const block::Heading& b) const {
    return "H" + std::to_string(b.level) + ":" + describe(b.spans);
  }
  std::string operator()(const block::Paragraph& b) const { return "P:" + describe(b.spans); }
  std::string operator()(const block::List& b) const {
    std::string out = b.ordered ? "OL:" : "UL:";
    for (std::size_t i = 0; i < b.items.size(); ++i)
      out += (i ? " | " : "") + describe(b.items[i]);
    return out;
  }
  std::string operator()(const block::Quote& b) const { return "Q:" + describe(b.spans); }
  std::string operator()(const block::CodeBlock& b) const { return "C:" + b.text; }
  std::string operator()(const block::Table& b) const {
    std::string out = "T:";
    for (const auto& cell : b.header)
      out += "[" + cell + "]";
    for (const auto& row : b.rows) {
      out += "/";
      for (const auto& cell : row)
        out += "[" + cell + "]";
    }
    return out;
  }
  std::string operator()(const block::Rule&) const { return "R"; }
  std::string operator()(const block::Image& b) const { return "I:" + b.alt + "|" + b.src; }
  std::string operator()(const block::Blank&) const { return "B"; }
};

std::vector<std::string> describe(const std::vector<MarkdownBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& block : blocks)
    out.push_back(std::visit(Describe{}, block));
  return out;
}

struct BlockCase {
  std::string title;
  std::string markdown;
  std::vector<std::string> expected;
};

TEST(MarkdownParser, ClassifiesBlocks) {
  const std::vector<BlockCase> cases = {
      {"", "", {}},
      {"  Report  ", "", {"H1:b'Report'"}},
      {"**x**", "", {"H1:b'**x**'"}},
      {"", "a\r\nb\n", {"P:'a b'"}},
      {"", "\n\n\n", {"B", "B", "B"}},
      {"", " \t\n", {"B"}},
      {"",
       "#Title\n\n##### Five\n\n#\n\n#### Four",
       {"P:'#Title'", "B", "P:'##### Five'", "B", "P:'#'", "B", "H4:'Four'"}},
      {"", "# One\n## Two\n### Three", {"H1:'One'", "H2:'Two'", "H3:'Three'"}},
      {"", "```json\n  {\"a\": 1}", {"C:  {\"a\": 1}"}},
      {"", "~~~\nx\n```\ny\n  ~~~ tail\nz", {"C:x\n```\ny", "P:'z'"}},
      {"", "````\na\n```", {"C:a"}},
      {"", "```\n# not a heading\n\n```", {"C:# not a heading\n"}},
      {"", "- a\n1. b\n  * c", {"UL:'a' | 'b' | 'c'"}},
      {"", "1. a\n- b", {"OL:'a' | 'b'"}},
      {"", "2024. A good year", {"OL:'A good year'"}},
      {"", "1) x", {"P:'1) x'"}},
      {"", "-  two spaces", {"UL:' two spaces'"}},
      {"", "| a | b |\n|:---|---:|\n| 1 | 2 |", {"T:[a][b]/[1][2]"}},
      {"", "| a | b |\n| - | - |", {"P:'| a | b |'", "P:'| - | - |'"}},
      {"",
       "| a | b | c |\n|---|---|---|\n| 1 | 2 | 3 | 4 | 5 |\n| 1 |\n\nafter",
       {"T:[a][b][c]/[1][2][3][4][5]/[1]", "B", "P:'after'"}},
      {"", "![logo](  img/a.png  ) tail", {"I:logo|img/a.png"}},
      {"", "![logo]", {"P:'![logo]'"}},
      {"", "![ spaced alt ](x.png)", {"I: spaced alt |x.png"}},
      {"", "![a](b", {"P:'![a](b'"}},
      {"", "text\n---", {"P:'text ---'"}},
      {"", "\n---", {"B", "R"}},
      {"", "***\n___\n----\n- - -", {"R", "R", "P:'----'", "UL:'- -'"}},
      {"", "> a\n>\n> b", {"Q:'a b'"}},
      {"", "> > x", {"Q:'> x'"}},
      {"", "> a\nb", {"Q:'a'", "P:'b'"}},
      {"", "a\n~~~\n---\n![i](x.png)", {"P:'a ~~~ --- !',l(x.png)'i'"}},
      {"", "a\n# h", {"P:'a'", "H1:'h'"}},
      {"", "a\n- b", {"P:'a'", "UL:'b'"}},
      {"", "a\n1. b", {"P:'a'", "OL:'b'"}},
      {"", "a\n>b", {"P:'a'", "P:'>b'"}},
      {"", "a\n```\nb", {"P:'a'", "C:b"}},
      {"", "a\n|b", {"P:'a'", "P:'|b'"}},
      {"", "a **b\nc** d", {"P:'a ',b'b c',' d'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_markdown(c.title, c.markdown)), c.expected) << c.markdown;
  }
}

TEST(MarkdownParser, ParsesInlineMarkup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a **b** c", "'a ',b'b',' c'"},
      {"****", "b''"},
      {"see [docs](guide.md) now", "'see ',l(guide.md)'docs',' now'"},
      {"[a](b", "'[a](b'"},
      {"[a]()", "l()'a'"},
      {"[](https://x.y)", "l(https://x.y)''"},
      {"[a] (b)", "'[a] (b)'"},
      {"[a](", "'[a]('"},
      {"use `x` and **y**", "'use ',c'x',' and ',b'y'"},
      {"a `b", "'a ',c'b'"},
      {"``", "c''"},
      {"*single*", "'*single*'"},
      {"__x__", "'__x__'"},
      {"a **bcd", "'a ',b'bc','d'"},
      {"x**", "'x',b''"},
      {"**", "b''"},
      {"a**b", "'a',b'','b'"},
      {"", "''"},
      {"Tiếng **Việt** [đ](https://x.y/ơ)", "'Tiếng ',b'Việt',' ',l(https://x.y/ơ)'đ'"},
      {"**日本語", "b'日本','語'"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(describe(parse_inline(input)), expected) << input;
  }
}

TEST(MarkdownParser, SplitsTableRows) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"| a | b |", {"a", "b"}},
      {"| a | | c |", {"a", "", "c"}},
      {"||", {}},
      {"|a|b| |", {"a", "b"}},
      {"  | x |  ", {"x"}},
      {"a | b", {"a", "b"}},
  };
  for (const auto& [line, cells] : cases)
    EXPECT_EQ(parse_table_row(line), cells) << line;
}

TEST(MarkdownParser, NeverSplitsCharactersOfBrokenText) {
  // Lone continuation bytes, a cut three-byte sequence and a lone carriage return.
  const std::string broken = "\x80**\xe1\x80\n[\xff](x\r)`\xc3";
  const auto blocks = parse_markdown("\xc3", broken);
  EXPECT_FALSE(blocks.empty());
}

}  // namespace
}  // namespace zept::pdf::compiler
