/*
 * Pins down how Markdown text is divided into blocks, spans and table cells. Parsed results are
 * turned into short strings by the describe overloads and the Describe visitor, so each case is an
 * input beside its expected text. Those strings leave out list marks and column alignment, which
 * have tests of their own that read the fields directly. The remaining tests cover the title
 * heading, inline markup, table rows and broken UTF-8.
 */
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
  // No spans at all give an empty string, while a single empty span gives '', so the two can be
  // told apart in the expectations.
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

// std::visit needs an overload for every block type, so a type added to MarkdownBlock stops this
// from compiling until it is described here.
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
  // A title becomes a bold level 1 heading, trimmed but with its markup left as it is. A code
  // fence without an end runs to the end of the text, and a ~~~ block is not closed by backticks.
  // The first item decides whether a list is ordered. A table needs at least three dashes per
  // separator cell here, otherwise its lines become paragraphs. Headings, list items, backtick
  // fences, ">" and "|" end a paragraph, but ~~~, --- and pictures are taken into it.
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

// Each item of the first list as "depth:number text", "•" standing for a bullet.
std::vector<std::string> list_marks(const std::string& markdown) {
  for (const auto& block : parse_markdown("", markdown)) {
    const auto* list = std::get_if<block::List>(&block);
    if (list == nullptr)
      continue;
    std::vector<std::string> out;
    // EXPECT is used because ASSERT returns without a value and would not compile in this
    // function. The loop therefore checks both sizes itself, so that a mismatch is reported
    // without reading past the shorter vector.
    EXPECT_EQ(list->marks.size(), list->items.size());
    for (std::size_t i = 0; i < list->items.size() && i < list->marks.size(); ++i) {
      const auto& mark = list->marks[i];
      out.push_back(std::to_string(mark.depth) + ":" +
                    (mark.number.empty() ? "\u2022" : mark.number) + " " +
                    describe(list->items[i]));
    }
    return out;
  }
  return {};
}

TEST(MarkdownParser, KeepsTheNumbersAndNestingOfListItems) {
  // Depth follows the order of indents, not their width: four spaces or one tab below an item add
  // one level, just as two spaces do. In the tab case "c" is indented less than "b" but more than
  // "a", so it stays at depth 1. A first item that is itself indented still has depth 0. Depth
  // stops at 6, which is why the items at six and seven spaces share it. Letters after the digits
  // are dropped, so "1a." is kept as "1.".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"1. a\n2. b", {"0:1. 'a'", "0:2. 'b'"}},
      {"7. seven\n8. eight", {"0:7. 'seven'", "0:8. 'eight'"}},
      {"2024. A good year", {"0:2024. 'A good year'"}},
      {"1a. x\n2b. y", {"0:1. 'x'", "0:2. 'y'"}},
      {"- a\n  1. a1\n  2. a2\n- b", {"0:• 'a'", "1:1. 'a1'", "1:2. 'a2'", "0:• 'b'"}},
      {"1. a\n    - x\n        - y\n2. b", {"0:1. 'a'", "1:• 'x'", "2:• 'y'", "0:2. 'b'"}},
      {"- a\n\t- b\n  - c", {"0:• 'a'", "1:• 'b'", "1:• 'c'"}},
      {"  - a\n- b", {"0:• 'a'", "0:• 'b'"}},
      {"- 0\n - 1\n  - 2\n   - 3\n    - 4\n     - 5\n      - 6\n       - 7",
       {"0:• '0'", "1:• '1'", "2:• '2'", "3:• '3'", "4:• '4'", "5:• '5'", "6:• '6'", "6:• '7'"}},
  };
  for (const auto& [markdown, expected] : cases)
    EXPECT_EQ(list_marks(markdown), expected) << markdown;
}

TEST(MarkdownParser, ReadsTheAlignmentOfTableColumns) {
  using enum block::Align;
  // The header has three columns but these separators have two or three cells: the result follows
  // the separator, so align can be shorter than the header.
  const std::vector<std::pair<std::string, std::vector<block::Align>>> cases = {
      {"|---|---|", {Left, Left}},
      {"| :--- | ---: | :---: |", {Left, Right, Center}},
      {"|---:|:--:|", {Right, Center}},
  };
  for (const auto& [separator, align] : cases) {
    const auto blocks = parse_markdown("", "| a | b | c |\n" + separator + "\n| 1 | 2 | 3 |");
    ASSERT_EQ(blocks.size(), 1u) << separator;
    EXPECT_EQ(std::get<block::Table>(blocks[0]).align, align) << separator;
  }
}

TEST(MarkdownParser, ShowsATitleThatTheTextOpensWithOnce) {
  // The title heading is left out when the first block that is not blank is a heading with the
  // same text, whatever its level, letter case or bold markup. The comparison of case covers
  // letters outside ASCII too. "Ledger 2026" differs and a heading after a paragraph comes too
  // late, so both keep the added title.
  const std::vector<BlockCase> cases = {
      {"Ledger", "# Ledger\ntext", {"H1:'Ledger'", "P:'text'"}},
      {"Ledger", "\n\n## **Ledger**", {"B", "B", "H2:b'Ledger'"}},
      {"ledger  ", "# LEDGER", {"H1:'LEDGER'"}},
      {"Sổ cái", "# SỔ CÁI", {"H1:'SỔ CÁI'"}},
      {"Ledger", "# Ledger 2026", {"H1:b'Ledger'", "H1:'Ledger 2026'"}},
      {"Ledger", "text\n# Ledger", {"H1:b'Ledger'", "P:'text'", "H1:'Ledger'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_markdown(c.title, c.markdown)), c.expected) << c.markdown;
  }
}

TEST(MarkdownParser, ParsesInlineMarkup) {
  // An incomplete link stays plain text, and a space between "]" and "(" makes it no link. An
  // unclosed backtick makes the rest code. Unclosed bold covers the rest except its last
  // character, counted in whole characters: "**日本語" leaves out all three bytes of "語". Empty input
  // still gives one empty span.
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
  // The outer bars are optional and cells are trimmed. An empty cell in the middle is kept so that
  // later cells stay in their columns, but one at the end is dropped: "|a|b| |" gives two cells.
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
  // No exact result is fixed for such input; the parser only has to return, with at least one
  // block, when the title is a cut character as well.
  EXPECT_FALSE(blocks.empty());
}

}  // namespace
}  // namespace zept::pdf::compiler
