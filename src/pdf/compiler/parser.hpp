#pragma once

// The Markdown dialect of generated PDF documents: a small, line-oriented dialect in which every
// line is trimmed before it is classified, and inline markup knows only links, code spans and
// bold. Indentation counts only for the depth of list items. Parsing never fails: any text
// yields a list of blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zept::pdf::compiler {

// One run of inline text with one style. At most one of `link`, `bold` and `code` is set.
struct InlineSpan {
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool code = false;

  bool operator==(const InlineSpan&) const = default;
};

using Spans = std::vector<InlineSpan>;

namespace block {
struct Heading {
  std::uint8_t level = 1;
  Spans spans;
  bool operator==(const Heading&) const = default;
};
struct Paragraph {
  Spans spans;
  bool operator==(const Paragraph&) const = default;
};
// How one list item is marked: its number as written ("7.") or, for a bullet, nothing; and how
// deep it is nested, from its indentation.
struct ListMark {
  std::string number;
  std::uint8_t depth = 0;
  bool operator==(const ListMark&) const = default;
};
struct List {
  bool ordered = false;
  std::vector<Spans> items;
  std::vector<ListMark> marks;  // one per item
  bool operator==(const List&) const = default;
};
struct Quote {
  Spans spans;
  bool operator==(const Quote&) const = default;
};
struct CodeBlock {
  std::string text;
  bool operator==(const CodeBlock&) const = default;
};
// A column's alignment, from its separator cell: "---:" right, ":---:" centre, else left.
enum class Align : std::uint8_t { Left, Right, Center };
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<Align> align;  // one per separator cell
  bool operator==(const Table&) const = default;
};
struct Rule {
  bool operator==(const Rule&) const = default;
};
struct Image {
  std::string alt;
  std::string src;
  bool operator==(const Image&) const = default;
};
struct Blank {
  bool operator==(const Blank&) const = default;
};
}  // namespace block

// The block kinds in their fixed order; layout switches on the alternative.
using MarkdownBlock =
    std::variant<block::Heading, block::Paragraph, block::List, block::Quote, block::CodeBlock,
                 block::Table, block::Rule, block::Image, block::Blank>;

namespace parser {

// The title (as a bold level-1 heading when it is not blank and the text does not begin with a
// heading of the same words) followed by the blocks of the text.
std::vector<MarkdownBlock> parse_markdown(std::string_view title, std::string_view markdown);

// Links, code spans and bold of one logical line; never empty.
Spans parse_inline(std::string_view text);

// "# " to "#### " at the start of an already trimmed line: the level and the trimmed text.
std::optional<std::pair<std::uint8_t, std::string>> parse_heading(std::string_view line);

// The cells of one table line, without the outer bars.
std::vector<std::string> parse_table_row(std::string_view line);

}  // namespace parser
}  // namespace zept::pdf::compiler
