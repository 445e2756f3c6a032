// The delimited-text reader, its delimiter vote, the Markdown table writer and the extension rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "documents/adapters/shared.hpp"

namespace zept::context::adapters {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Pins the helpers that the adapters share: choosing a delimiter, reading delimited text into
// rows, writing rows as a Markdown table and taking a path's extension. Each test walks a table of
// inputs with their exact results. In the vote, a semicolon or tab wins only with strictly more
// hits in the first line than both other candidates; otherwise the comma is taken, so "a;\tb" with
// one of each gives a comma. Quotes are not looked at, and an empty first line ends the vote.
TEST(DetectCsvDelimiter, VotesOnTheFirstLine) {
  const struct {
    std::string text;
    char expected;
  } cases[] = {
      {"a;b;c\nx,y,z,w,v", ';'},  {"a,b;c", ','},      {"a\tb\tc;d", '\t'}, {"\na;b;c", ','},
      {"", ','},                  {"plain", ','},      {"a;b\r\n", ';'},    {"a,b\t;c", ','},
      {"\"x;y;z\",a", ';'},       {"a\t\tb,,c", ','},  {"a;\tb", ','},      {"\r\na;b", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_csv_delimiter(c.text), c.expected) << c.text;
}

TEST(ParseCsv, ReadsFieldsRecordsAndQuotes) {
  // Fields are trimmed even inside quotes, and a quote may open in the middle of a field. Lines of
  // only white space give no record, and neither does a lone quoted empty field, while ",\n" gives
  // two empty fields. Short records are not padded. Bytes that are not UTF-8 become the
  // replacement character, and a cut-off sequence does not swallow the comma after it.
  const struct {
    std::string text;
    char delimiter;
    Rows expected;
  } cases[] = {
      {"x;\"y;z\"", ';', {{"x", "y;z"}}},
      {"\"say \"\"hi\"\"\",b", ',', {{"say \"hi\"", "b"}}},
      {"ab\"c,d\"e", ',', {{"abc,de"}}},
      {"\"line one\nline two\",b\nc,d", ',', {{"line one\nline two", "b"}, {"c", "d"}}},
      {"\"  a  \", b ,\u00a0c\u3000", ',', {{"a", "b", "c"}}},
      {"a,b\n\n   \n\t\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {",\n", ',', {{"", ""}}},
      {"a,b\r\nc,d\re,f", ',', {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"a\r\rb", ',', {{"a"}, {"b"}}},
      {"a,b,c\nd\ne,f", ',', {{"a", "b", "c"}, {"d"}, {"e", "f"}}},
      {"\"unterminated,b\nc", ',', {{"unterminated,b\nc"}}},
      {"a,", ',', {{"a", ""}}},
      {"\"\"", ',', {}},
      {"a\tb;c", '\t', {{"a", "b;c"}}},
      {"caf\xe9,b\n", ',', {{"caf\xef\xbf\xbd", "b"}}},
      {"\xe2,b", ',', {{"\xef\xbf\xbd", "b"}}},
      {"\x0b a \x0c,\x1f,\t\r\n", ',', {{"a", "\x1f", ""}}},
      {"a\u2003,\u00a0\xff ,x", ',', {{"a", "\xef\xbf\xbd", "x"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_csv(c.text, c.delimiter, std::nullopt), c.expected) << c.text;
    // Fields split across pieces read as fields within one.
    CsvParser parser(c.delimiter, std::nullopt);
    // Single bytes also split characters: the ideographic space arrives in three pieces and must
    // be joined before it can be trimmed.
    for (const char b : c.text) parser.feed(std::string_view(&b, 1));
    EXPECT_EQ(parser.finish(), c.expected) << c.text;
  }
}

TEST(ParseCsv, StopsAtTheRowLimitAndReadsPieceByPiece) {
  std::string text;
  // Row i is ri,"q""i", so its second field reads as q"i once the doubled quote is undone.
  for (int i = 0; i < 2500; ++i) text += "r" + std::to_string(i) + ",\"q\"\"" + std::to_string(i) + "\"\r\n";
  // A limit equal to the number of records drops none.
  EXPECT_EQ(parse_csv(text, ',', 2500).size(), 2500u);
  const auto limited = parse_csv(text, ',', 2000);
  ASSERT_EQ(limited.size(), 2000u);
  // Rows count from 0, so the 2000th is r1999.
  EXPECT_EQ(limited.back(), (std::vector<std::string>{"r1999", "q\"1999"}));

  // Fed one byte at a time, the reader gives the same rows: quotes and CR LF split across pieces.
  CsvParser parser(',', std::nullopt);
  for (char c : text) parser.feed(std::string_view(&c, 1));
  EXPECT_EQ(parser.finish(), parse_csv(text, ',', std::nullopt));
}

TEST(RenderMarkdownTable, WritesHeaderSeparatorAndPaddedRows) {
  // Rows without columns give no table at all. A short row is filled with empty cells, as "1"
  // under "a" and "b" shows. A CR LF pair becomes one space, not two, because a line break would
  // end the table row.
  const struct {
    Rows rows;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{{}, {}}, ""},
      {{{"a", "b"}, {"1"}}, "| a | b | \n| --- | --- | \n| 1 |  | \n"},
      {{{"only"}}, "| only | \n| --- | \n"},
      {{{"h"}, {"a|b"}, {"x\r\ny\rz\nw"}}, "| h | \n| --- | \n| a\\|b | \n| x y z w | \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown_table(c.rows), c.expected);
}

TEST(PathExtension, TakesThePartAfterTheLastDot) {
  // A leading dot belongs to the name and dots in folders do not count. "name." gives an empty
  // extension, which differs from having none.
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/a/README", std::nullopt}, {"/a/.bashrc", std::nullopt}, {"/a/x.tar.GZ", "GZ"},
      {"/a/name.", ""},            {"/a.d/file", std::nullopt},  {"/a/.x.json", "json"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.expected) << c.path;
}

// Letters beyond ASCII are lower-cased too (the Kelvin sign becomes an ASCII k).
TEST(LowerTextExtension, LowerCasesEveryLetterOfValidText) {
  // Text that is not valid UTF-8 gives no extension instead of a repaired one.
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {"/a/Report.XLSX", "xlsx"}, {"/a/b.\xC3\x84" "CSV", "\xC3\xA4" "csv"}, {"/a/c.\xCE\x94x", "\xCE\xB4x"},
      {"/a/d.\xE2\x84\xAA", "k"}, {"/a/e.\xFF", std::nullopt},       {"/a/README", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_text_extension(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace zept::context::adapters
