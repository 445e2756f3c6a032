/*
 * Turns Markdown text into a list of blocks in one forward pass over its lines. BlockParser looks
 * at the trimmed line at its index, picks the block kind, and lets that kind's method take as many
 * lines as belong to it; a line that fits no kind starts a paragraph. Text with inline markup then
 * goes through parse_inline, which works on code points and splits it into styled spans. The lines
 * are views into the input, which must outlive the parser, while the finished blocks own their
 * strings. Malformed markup falls back to plainer text instead of an error.
 */
#include "pdf/compiler/parser.hpp"

#include <algorithm>
#include <cstddef>

#include "base/text.hpp"

namespace zept::pdf::compiler::parser {
namespace {

using text::trim_unicode;

// Items deeper than this are drawn at this depth.
constexpr std::size_t k_deepest_list = 6;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The space is required, so "-x" and "**bold**" are not items.
bool is_bullet_item(std::string_view t) {
  return t.size() >= 2 && (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ "));
}

// Only the first character must be a digit, and ". " may come anywhere later; list() decides what
// number such an item shows.
bool is_numbered_item(std::string_view t) {
  return t.size() >= 3 && is_digit(t[0]) && t.find(". ") != std::string_view::npos;
}

bool is_list_item(std::string_view t) {
  return is_bullet_item(t) || is_numbered_item(t);
}

// Leading white space removed, trailing kept: how a code fence's closing line is recognised.
std::string_view trim_start(std::string_view line) {
  const auto trimmed = trim_unicode(line);
  // An all-blank line is handled apart. Otherwise the trimmed view points into the same line, so
  // the distance between the two starts is the white space to cut.
  if (trimmed.empty())
    return {};
  return line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

// Cuts at line feeds and drops a carriage return before one, so "a\r\nb" gives "a" and "b". A
// final line feed adds no empty line after it.
std::vector<std::string_view> split_lines(std::string_view markdown) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < markdown.size()) {
    const auto end = markdown.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(markdown.substr(start));
      break;
    }
    auto line = markdown.substr(start, end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Back to UTF-8 for the code points from begin up to, not including, end; an empty or reversed
// range gives an empty string.
std::string encode(const std::u32string& chars, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < chars.size(); ++i)
    text::append_utf8(out, chars[i]);
  return out;
}

// Holds the position shared by all block methods: m_index is the next unread line. Each block
// takes at least one line, which is what makes run() end.
class BlockParser {
 public:
  explicit BlockParser(std::string_view markdown) : m_lines(split_lines(markdown)) {}

  void run(std::vector<MarkdownBlock>& out) {
    while (m_index < m_lines.size())
      out.push_back(next_block());
  }

 private:
  std::string_view trimmed(std::size_t i) const { return trim_unicode(m_lines[i]); }

  // Expects an unread line at m_index. A line that only resembles a kind, such as five hashes or a
  // bar line without a separator below it, reaches the paragraph at the end.
  MarkdownBlock next_block() {
    const auto t = trimmed(m_index);
    if (t.empty()) {
      ++m_index;
      return block::Blank{};
    }
    if (t == "---" || t == "***" || t == "___") {
      ++m_index;
      return block::Rule{};
    }
    // The opening three characters are passed on as the marker, so a block opened with tildes is
    // not closed by backticks. The rest of the opening line is dropped.
    if (t.starts_with("```") || t.starts_with("~~~"))
      return code_block(t.substr(0, 3));
    if (auto heading = parse_heading(t)) {
      ++m_index;
      return block::Heading{heading->first, parse_inline(heading->second)};
    }
    if (t == ">" || t.starts_with("> "))
      return quote();
    if (t.starts_with('|') && table_follows(t))
      return table(t);
    if (is_list_item(t))
      return list(t);
    if (t.starts_with("![")) {
      if (auto image = image_block(t)) {
        ++m_index;
        return *image;
      }
    }
    return paragraph(t);
  }

  // Takes the raw lines, so indentation and blank lines survive. Without a closing fence the block
  // runs to the end of the text.
  MarkdownBlock code_block(std::string_view marker) {
    ++m_index;
    std::string text;
    // A flag rather than a test for empty text: when the first line is blank, the next one must
    // still be preceded by a line break.
    bool first = true;
    while (m_index < m_lines.size()) {
      // The index moves on before the test, so the closing fence is used up and does not open
      // another block.
      const auto line = m_lines[m_index++];
      if (trim_start(line).starts_with(marker))
        break;
      if (!first)
        text += '\n';
      text += line;
      first = false;
    }
    return block::CodeBlock{std::move(text)};
  }

  // Joins the quoted lines with single spaces, so "> a", ">" and "> b" become "a b". The first
  // line of another form, a blank one included, ends the quote.
  MarkdownBlock quote() {
    std::string joined;
    bool any = false;
    while (m_index < m_lines.size()) {
      const auto t = trimmed(m_index);
      if (t == ">") {
        ++m_index;
        continue;
      }
      if (!t.starts_with("> "))
        break;
      if (any)
        joined += ' ';
      joined += t.substr(2);
      any = true;
      ++m_index;
    }
    return block::Quote{parse_inline(joined)};
  }

  // A table needs at least two bars in its header and, directly below, a line that starts with a
  // bar and contains "---". The bounds test comes first because trimmed() does not check its
  // index.
  bool table_follows(std::string_view t) const {
    std::size_t bars = 0;
    for (char c : t)
      bars += c == '|' ? 1 : 0;
    if (bars < 2 || m_index + 1 >= m_lines.size())
      return false;
    const auto next = trimmed(m_index + 1);
    return !next.empty() && next.starts_with('|') && next.find("---") != std::string_view::npos;
  }

  // Call only after table_follows() has accepted the line, since the separator is read without
  // another check. Rows keep their own number of cells here.
  MarkdownBlock table(std::string_view t) {
    block::Table table{parse_table_row(t), {}, column_alignment(trimmed(m_index + 1))};
    m_index += 2;  // the header and the separator
    while (m_index < m_lines.size()) {
      const auto row = trimmed(m_index);
      if (row.empty() || !row.starts_with('|'))
        break;
      table.rows.push_back(parse_table_row(row));
      ++m_index;
    }
    return table;
  }

  // An item is nested under the nearest item above it that is indented less; one indented as far
  // as an earlier item is that item's sibling. A numbered item keeps its number as written, one
  // whose number is not all digits the count of the items so far.
  MarkdownBlock list(std::string_view first) {
    // The list counts as ordered by its first item alone; bullets and numbers may mix further
    // down, and each item's mark tells which it is.
    block::List list{is_digit(first[0]), {}, {}};
    std::vector<std::size_t> indents;
    while (m_index < m_lines.size()) {
      const auto t = trimmed(m_index);
      std::string_view item;
      std::string number;
      if (is_bullet_item(t)) {
        item = t.substr(2);
      } else if (is_numbered_item(t)) {
        const auto dot = t.find(". ");
        item = t.substr(dot + 2);
        const auto digits = t.substr(0, dot);
        // "7. x" keeps "7.", while "2a. x" as the third item gets "3.". The count is right because
        // the item is added to the list only below.
        number = std::all_of(digits.begin(), digits.end(), is_digit)
                     ? std::string(digits) + "."
                     : std::to_string(list.items.size() + 1) + ".";
      } else {
        break;
      }
      const auto indent = indent_of(m_lines[m_index]);
      // The stack holds the strictly growing indents of the items this one is nested in. Indents
      // 0, 2, 2, 0 give depths 0, 1, 1, 0; after 0 and 4, an indent of 2 gives depth 1.
      while (!indents.empty() && indents.back() >= indent)
        indents.pop_back();
      indents.push_back(indent);
      // The item's own indent was just pushed, so the size is at least 1 and the subtraction
      // cannot wrap. The cap also keeps the depth within eight bits.
      const auto depth = std::min<std::size_t>(indents.size() - 1, k_deepest_list);
      list.items.push_back(parse_inline(item));
      list.marks.push_back(block::ListMark{std::move(number), static_cast<std::uint8_t>(depth)});
      ++m_index;
    }
    return list;
  }

  // The width of a line's leading white space, a tab counting as four.
  static std::size_t indent_of(std::string_view line) {
    // Needs the raw line, as a trimmed one has no indent left. A tab adds four wherever it stands,
    // so a space and a tab make 5.
    std::size_t width = 0;
    for (const char c : line) {
      if (c == ' ')
        width += 1;
      else if (c == '\t')
        width += 4;
      else
        break;
    }
    return width;
  }

  static std::vector<block::Align> column_alignment(std::string_view separator) {
    std::vector<block::Align> align;
    for (const auto& cell : parse_table_row(separator)) {
      const bool right = cell.ends_with(':');
      align.push_back(cell.starts_with(':') && right ? block::Align::Center
                      : right                        ? block::Align::Right
                                                     : block::Align::Left);
    }
    return align;
  }

  // Expects a line starting with "![". In "![cat](a.png)" the bracket closes at 5 and the
  // parenthesis at 12, giving "cat" and "a.png". If a part is missing the result is empty and the
  // line becomes a paragraph.
  static std::optional<block::Image> image_block(std::string_view t) {
    const auto close = t.find(']', 2);
    if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != '(') {
      return std::nullopt;
    }
    const auto end = t.find(')', close + 2);
    if (end == std::string_view::npos)
      return std::nullopt;
    return block::Image{std::string(t.substr(2, close - 2)),
                        std::string(trim_unicode(t.substr(close + 2, end - close - 2)))};
  }

  // A bar ends the paragraph even when no table follows; next_block() then looks at that line
  // afresh and may start another paragraph with it.
  static bool ends_paragraph(std::string_view t) {
    return t.empty() || parse_heading(t) || is_list_item(t) || t.starts_with('>') ||
           t.starts_with("```") || t.starts_with('|');
  }

  MarkdownBlock paragraph(std::string_view t) {
    std::string joined(t);
    // The first line is taken without asking ends_paragraph(), which may well be true for it, as
    // with a lone bar line. Testing it would leave the index where it is and loop forever.
    ++m_index;
    while (m_index < m_lines.size()) {
      const auto next = trimmed(m_index);
      if (ends_paragraph(next))
        break;
      joined += ' ';
      joined += next;
      ++m_index;
    }
    return block::Paragraph{parse_inline(joined)};
  }

  std::vector<std::string_view> m_lines;
  std::size_t m_index = 0;
};

}  // namespace

namespace {

// Compares without regard to case, in Unicode and not just ASCII.
bool same_words(std::string_view a, std::string_view b) {
  return text::to_lower_unicode(a) == text::to_lower_unicode(b);
}

// Whether the text's first block, blank lines aside, is a heading that reads as the title.
bool opens_with_title(const std::vector<MarkdownBlock>& blocks, std::string_view title) {
  for (const auto& block : blocks) {
    if (std::holds_alternative<block::Blank>(block))
      continue;
    const auto* heading = std::get_if<block::Heading>(&block);
    if (heading == nullptr)
      return false;
    // Joining the spans leaves the markup out, so "# **My** Plan" matches the title "my plan".
    std::string joined;
    for (const auto& span : heading->spans)
      joined += span.text;
    return same_words(trim_unicode(joined), title);
  }
  // Text that is empty or all blank lines has no heading, so the title is still added.
  return false;
}

}  // namespace

std::vector<MarkdownBlock> parse_markdown(std::string_view title, std::string_view markdown) {
  std::vector<MarkdownBlock> body;
  // The body is parsed first because its first block decides whether the title is added.
  BlockParser(markdown).run(body);
  std::vector<MarkdownBlock> blocks;
  const auto heading = trim_unicode(title);
  // A document that begins with its own title shows it once, as written there.
  if (!heading.empty() && !opens_with_title(body, heading)) {
    // The title is taken literally, without parse_inline, so asterisks or brackets in it show as
    // typed.
    blocks.push_back(
        block::Heading{1, {InlineSpan{std::string(heading), std::nullopt, true, false}}});
  }
  blocks.insert(blocks.end(), std::make_move_iterator(body.begin()),
                std::make_move_iterator(body.end()));
  return blocks;
}

// Each prefix ends in a space, so at most one fits: "### Plan" gives level 3 and "Plan", and
// "#Plan" is no heading.
std::optional<std::pair<std::uint8_t, std::string>> parse_heading(std::string_view line) {
  if (line.size() <= 1)
    return std::nullopt;
  static constexpr std::string_view k_prefixes[] = {"# ", "## ", "### ", "#### "};
  for (std::size_t level = 0; level < 4; ++level) {
    if (line.starts_with(k_prefixes[level])) {
      return std::pair{static_cast<std::uint8_t>(level + 1),
                       std::string(trim_unicode(line.substr(k_prefixes[level].size())))};
    }
  }
  return std::nullopt;
}

std::vector<std::string> parse_table_row(std::string_view line) {
  auto t = trim_unicode(line);
  // All outer bars go, not just one at each end, so "|| b |" yields the single cell "b".
  while (t.starts_with('|'))
    t.remove_prefix(1);
  while (t.ends_with('|'))
    t.remove_suffix(1);
  std::vector<std::string> cells;
  for (const auto piece : text::split(t, '|'))
    cells.emplace_back(trim_unicode(piece));
  // "| a | |" leaves a blank piece at the end after the bars are cut; it is dropped, leaving only
  // "a". Just one is removed, and empty cells further in are kept.
  if (!cells.empty() && cells.back().empty())
    cells.pop_back();
  return cells;
}

namespace {

// Searches for one character from start positions that never decrease. The first match at or
// after an earlier start is still the first one after a later start that does not pass it, so
// a line of many unclosed brackets is read once instead of once per bracket.
class ForwardFind {
 public:
  ForwardFind(const std::u32string& chars, char32_t wanted) : m_chars(chars), m_wanted(wanted) {}

  std::size_t from(std::size_t start) {
    // A new search runs only when the last match lies before the start. In "a]b]" starts 0 and 1
    // both give 1, and start 2 gives 3. A failed search is remembered, as no later start could
    // succeed.
    if (!m_searched || (m_found != std::u32string::npos && m_found < start)) {
      m_found = m_chars.find(m_wanted, start);
      m_searched = true;
    }
    return m_found;
  }

 private:
  const std::u32string& m_chars;
  char32_t m_wanted;
  bool m_searched = false;
  std::size_t m_found = std::u32string::npos;
};

}  // namespace

Spans parse_inline(std::string_view line) {
  std::u32string chars;
  // Decoding moves pos past each character, so the loop has no step of its own. From here on,
  // indexes count code points.
  for (std::size_t pos = 0; pos < line.size();)
    chars.push_back(text::decode_utf8(line, pos));
  const std::size_t n = chars.size();
  ForwardFind next_close(chars, U']');
  ForwardFind next_paren(chars, U')');
  ForwardFind next_tick(chars, U'`');

  Spans spans;
  std::string pending;
  // Emits the plain text gathered so far; it must run before a styled span is added, or the order
  // would change. The clear() afterwards gives the moved-from string a known state.
  const auto flush = [&] {
    if (!pending.empty())
      spans.push_back(InlineSpan{std::move(pending), std::nullopt, false, false});
    pending.clear();
  };

  std::size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'[') {
      const auto close = next_close.from(i + 1);
      // In "[a](b)" the bracket closes at 2 and the parenthesis at 5, giving text "a" and link
      // "b". If any part is missing, only the "[" is taken as text and reading goes on behind it.
      if (close != std::u32string::npos && close + 2 < n && chars[close + 1] == U'(') {
        const auto end = next_paren.from(close + 2);
        if (end != std::u32string::npos) {
          flush();
          spans.push_back(
              InlineSpan{encode(chars, i + 1, close), encode(chars, close + 2, end), false, false});
          i = end + 1;
          continue;
        }
      }
      pending += '[';
      ++i;
    } else if (c == U'`') {
      flush();
      const auto end = next_tick.from(i + 1);
      // A backtick without a partner makes the rest of the line code.
      const auto stop = end == std::u32string::npos ? n : end;
      spans.push_back(InlineSpan{encode(chars, i + 1, stop), std::nullopt, false, true});
      i = end == std::u32string::npos ? n : end + 1;
    } else if (c == U'*' && i + 1 < n && chars[i + 1] == U'*') {
      flush();
      const std::size_t start = i + 2;
      std::size_t j = start;
      // Stops at the closing pair or with j on the last character. In "**ab**" j ends at 4, so the
      // text is "ab" and reading resumes at 6.
      while (j + 1 < n && !(chars[j] == U'*' && chars[j + 1] == U'*'))
        ++j;
      if (j + 1 < n) {
        spans.push_back(InlineSpan{encode(chars, start, j), std::nullopt, true, false});
        i = j + 2;
      } else {
        // No closing pair: the bold run stops before the last character, which is read again.
        const std::size_t stop = j < start ? start : j;
        // For "**ab" this gives a bold "a", and the "b" is then read as plain text.
        spans.push_back(InlineSpan{encode(chars, start, stop), std::nullopt, true, false});
        i = stop;
      }
    } else {
      text::append_utf8(pending, c);
      ++i;
    }
  }
  flush();
  // Keeps the promise of at least one span: an empty line yields one empty plain span.
  if (spans.empty())
    spans.push_back(InlineSpan{});
  return spans;
}

}  // namespace zept::pdf::compiler::parser
