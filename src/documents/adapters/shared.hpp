#pragma once

// What the document adapters share: the extension rule of paths, the reader of delimited text
// and the one routine that writes tables for the model.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zept::documents::adapters {

// The part of the final component after its last dot, as raw bytes; none for a name without a
// dot or whose only dot is its first character. A name ending in a dot has the empty extension.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The extension in lower case (full Unicode lower-casing) when it is valid UTF-8 text, else none.
std::optional<std::string> lower_text_extension(const std::filesystem::path& path);

// The path's kind on disk, links followed; false when it cannot be examined.
bool is_existing_directory(const std::filesystem::path& path);
bool is_existing_regular_file(const std::filesystem::path& path);

// The path as display text: sequences that are not valid UTF-8 become U+FFFD.
std::string display_text(const std::filesystem::path& path);

using CsvRow = std::vector<std::string>;

// The delimiter of delimited text, voted by the commas, semicolons and tabs of its first line:
// ";" or a tab only when it outnumbers both others, else ",".
char detect_csv_delimiter(std::string_view text);

// Reads delimited text incrementally, so that a caller can feed a large file piece by piece and
// stop as soon as enough rows are read. Quotation marks toggle quoting anywhere in a field (a
// doubled one inside quotes stands for itself), records end at LF, CR LF or a lone CR, fields are
// trimmed of Unicode white space, and rows made of one empty field (blank lines) are dropped.
// The structural characters are ASCII, which never occurs inside a multi-byte sequence, so the
// reader works on bytes; a field that is not valid UTF-8 has its invalid sequences replaced by
// U+FFFD, which is what decoding the whole text first would have given.
class CsvParser {
 public:
  CsvParser(char delimiter, std::optional<std::size_t> max_rows);

  // Feeds the next piece of the text. Returns false once the row limit is reached; the rest of
  // the piece is then left unread.
  bool feed(std::string_view piece);
  bool full() const { return m_full; }
  // Ends the text and hands over the rows.
  std::vector<CsvRow> finish();

 private:
  enum class State { Outside, InQuotes, QuoteInQuotes, AfterCarriageReturn };

  void add_field(std::string_view raw);
  void end_field();
  void end_row();
  void end_record();
  void outside(char c);

  char m_delimiter;
  std::optional<std::size_t> m_max_rows;
  State m_state = State::Outside;
  std::string m_field;
  CsvRow m_row;
  std::vector<CsvRow> m_rows;
  bool m_full = false;
  bool m_special[256] = {};  // the quotation mark, the line ends and the delimiter
};

// The rows of delimited text, at most `max_rows` of them when a limit is given.
std::vector<CsvRow> parse_csv(std::string_view text, char delimiter,
                              std::optional<std::size_t> max_rows);

using TableRow = std::vector<std::string>;

// A Markdown table whose header is the first row; shorter rows are padded with empty cells. A
// "|" in a cell is written "\|" and each line break of a cell (CR LF, CR or LF) one blank, so a
// cell can never shift the columns after it or break its row. No rows or no columns give "".
std::string render_markdown_table(const std::vector<TableRow>& rows);

// The same table of the rows of `head` followed by those of `body`, appended to `out` in room
// made once for it: a sheet's header row and its data rows are written where they lie, without
// being gathered into one list first.
void append_markdown_table(std::string& out, std::span<const TableRow> head,
                           std::span<const TableRow> body);

}  // namespace zept::documents::adapters
