/*
 * Holds the path helpers, an incremental reader of delimited text and a writer of Markdown tables.
 * The reader is a state machine: feed() may be called many times, and the state, the open field
 * and the open row carry over between pieces, so a piece may end anywhere, even inside quotes or
 * between CR and LF. Finished fields go through add_field(), finished rows through end_row(), and
 * finish() closes what is still open. Table writing measures its output first, then fills it in
 * one pass.
 */
#include "documents/adapters/shared.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text.hpp"

namespace zept::documents::adapters {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and "name." gives "", while ".profile" has its only dot at 0 and gives
  // none.
  if (dot == std::string::npos || dot == 0)
    return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> lower_text_extension(const std::filesystem::path& path) {
  auto extension = path_extension(path);
  if (!extension || !text::is_valid_utf8(*extension))
    return std::nullopt;
  return text::to_lower_unicode(*extension);
}

bool is_existing_directory(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_existing_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string display_text(const std::filesystem::path& path) {
  return text::repair_utf8(path.native());
}

// The count takes in delimiters inside quotation marks too. For "a;b;c,d" two semicolons beat one
// comma, so ";" wins; on a tie such as "a;b,c" the comma is returned. An empty first line also
// gives the comma, whatever follows it.
char detect_csv_delimiter(std::string_view text) {
  std::string_view first = text;
  if (const auto feed = text.find('\n'); feed != std::string_view::npos) {
    first = text.substr(0, feed);
    if (!first.empty() && first.back() == '\r')
      first.remove_suffix(1);
  }
  if (first.empty())
    return ',';
  const auto commas = std::count(first.begin(), first.end(), ',');
  const auto semicolons = std::count(first.begin(), first.end(), ';');
  const auto tabs = std::count(first.begin(), first.end(), '\t');
  if (semicolons > commas && semicolons > tabs)
    return ';';
  if (tabs > commas && tabs > semicolons)
    return '\t';
  return ',';
}

namespace {

bool is_ascii(std::string_view bytes) {
  // Eight bytes at a time: a byte of 0x80 or more sets its top bit.
  std::size_t at = 0;
  for (std::uint64_t word = 0; at + 8 <= bytes.size(); at += 8) {
    // The copy lets the word be read from an address of any alignment. The loop below takes the
    // last bytes, fewer than eight.
    std::memcpy(&word, bytes.data() + at, sizeof(word));
    if ((word & 0x8080808080808080ULL) != 0)
      return false;
  }
  for (; at < bytes.size(); ++at) {
    if (static_cast<unsigned char>(bytes[at]) >= 0x80)
      return false;
  }
  return true;
}

}  // namespace

CsvParser::CsvParser(char delimiter, std::optional<std::size_t> max_rows)
    : m_delimiter(delimiter), m_max_rows(max_rows) {
  // The cast matters where char is signed: a byte of 0x80 or more would otherwise be a negative
  // index.
  for (const char c : {'"', '\n', '\r', delimiter})
    m_special[static_cast<unsigned char>(c)] = true;
}

void CsvParser::add_field(std::string_view raw) {
  if (is_ascii(raw)) {
    // Plain ASCII is valid UTF-8, and its only white space is ASCII white space.
    m_row.emplace_back(text::trim(raw));
    return;
  }
  // Invalid sequences are replaced before trimming, so the trimming works on valid text. The
  // trimmed view points into `field`, hence the move only when nothing was cut off and a copy
  // otherwise.
  std::string field = text::is_valid_utf8(raw) ? std::string(raw) : text::repair_utf8(raw);
  const std::string_view trimmed = text::trim_unicode(field);
  if (trimmed.size() == field.size()) {
    m_row.push_back(std::move(field));
  } else {
    m_row.emplace_back(trimmed);
  }
}

void CsvParser::end_field() {
  add_field(m_field);
  m_field.clear();
}

// Closes the row. One that holds a single empty field is dropped without counting towards the
// limit, whereas a line ",," has three fields and stays.
void CsvParser::end_row() {
  if (m_row.size() == 1 && m_row.front().empty()) {
    m_row.clear();
    return;
  }
  const std::size_t width = m_row.size();
  m_rows.push_back(std::move(m_row));
  // The row was moved from, so it is cleared before it is used again.
  m_row.clear();
  // Rows are mostly of one width; the next one starts with room for it.
  m_row.reserve(width);
  if (m_max_rows && m_rows.size() >= *m_max_rows)
    m_full = true;
}

void CsvParser::end_record() {
  end_field();
  end_row();
}

// Handles one character outside quotes. A CR ends the record at once; the state it leaves lets
// feed() swallow an LF that follows, even one at the start of the next piece.
void CsvParser::outside(char c) {
  if (c == '"') {
    m_state = State::InQuotes;
  } else if (c == m_delimiter) {
    end_field();
  } else if (c == '\n') {
    end_record();
  } else if (c == '\r') {
    end_record();
    m_state = State::AfterCarriageReturn;
  } else {
    m_field.push_back(c);
  }
}

bool CsvParser::feed(std::string_view piece) {
  const auto is_special = [this](char c) { return m_special[static_cast<unsigned char>(c)]; };
  for (std::size_t i = 0; i < piece.size() && !m_full; ++i) {
    const char c = piece[i];
    switch (m_state) {
      case State::InQuotes:
        if (c == '"') {
          m_state = State::QuoteInQuotes;
        } else {
          // Everything up to the next quotation mark belongs to the field.
          const auto quote = piece.find('"', i);
          const auto end = quote == std::string_view::npos ? piece.size() : quote;
          // The shortcut needs an empty m_field, or text collected earlier for this field would be
          // lost. A closing quote followed by CR takes the slower way, because the CR must set its
          // own state. At the end of a piece the next character is unknown, so that goes the
          // slower way too.
          if (m_field.empty() && end + 1 < piece.size() &&
              (piece[end + 1] == m_delimiter || piece[end + 1] == '\n')) {
            // A field quoted whole, closed within the piece, goes to the row without a copy in
            // between.
            add_field(piece.substr(i, end - i));
            if (piece[end + 1] == '\n')
              end_row();
            m_state = State::Outside;
            // Skips the closing quote and the delimiter or LF after it, both dealt with here.
            i = end + 1;
            break;
          }
          m_field.append(piece.substr(i, end - i));
          // The loop's increment then lands on the closing quote, or past the piece if there is
          // none.
          i = end - 1;
        }
        break;
      case State::QuoteInQuotes:
        if (c == '"') {
          m_field.push_back('"');
          m_state = State::InQuotes;
        } else {
          m_state = State::Outside;
          // The quote before this character closed the quoting, so the character counts as
          // ordinary input: `"a"b` gives the field ab.
          outside(c);
        }
        break;
      case State::AfterCarriageReturn:
        m_state = State::Outside;
        // Anything but an LF already belongs to the next record and must not be lost.
        if (c != '\n')
          outside(c);
        break;
      case State::Outside:
        if (is_special(c)) {
          outside(c);
        } else {
          // Ordinary characters up to the next one that means something are taken at once.
          std::size_t end = i + 1;
          while (end < piece.size() && !is_special(piece[end]))
            ++end;
          const std::string_view run = piece.substr(i, end - i);
          if (m_field.empty() && end < piece.size() &&
              (piece[end] == m_delimiter || piece[end] == '\n')) {
            // A whole unquoted field within the piece goes to the row without a copy in between.
            add_field(run);
            if (piece[end] == '\n')
              end_row();
            i = end;
          } else {
            m_field.append(run);
            // Leaves the character at `end` for the next turn, while the branch above has already
            // consumed it.
            i = end - 1;
          }
        }
        break;
    }
  }
  return !m_full;
}

std::vector<CsvRow> CsvParser::finish() {
  // Nothing is open after a final line break, so no extra row appears. A text ending in "a," has
  // an open row and gives "a" and an empty field. An unclosed quote ends with the text. The rows
  // are moved out, so call this once, last.
  if (!m_full && !(m_field.empty() && m_row.empty())) {
    end_field();
    if (!(m_row.size() == 1 && m_row.front().empty()))
      m_rows.push_back(std::move(m_row));
    m_row.clear();
  }
  return std::move(m_rows);
}

std::vector<CsvRow> parse_csv(std::string_view text, char delimiter,
                              std::optional<std::size_t> max_rows) {
  CsvParser parser(delimiter, max_rows);
  parser.feed(text);
  return parser.finish();
}

namespace {

bool is_cell_special(char c) {
  return c == '|' || c == '\r' || c == '\n';
}

// The bytes a cell takes in the table: a "|" gains its backslash, a CR LF becomes one blank.
std::size_t cell_length(std::string_view cell) {
  // Must agree with what append_cell() writes. For "a|b", CR LF, "c" the six bytes gain one and
  // lose one, matching the six of "a\|b c".
  std::size_t length = cell.size();
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '|') {
      ++length;
    } else if (cell[i] == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
      --length;
      ++i;
    }
  }
  return length;
}

void append_cell(std::string& out, std::string_view cell) {
  // Cells are mostly free of bars and line breaks: the runs between them are copied whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (!is_cell_special(c))
      continue;
    out.append(cell.data() + plain, i - plain);
    if (c == '|') {
      out += "\\|";
    } else {
      out.push_back(' ');
      if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n')
        ++i;
    }
    plain = i + 1;
  }
  out.append(cell.data() + plain, cell.size() - plain);
}

}  // namespace

void append_markdown_table(std::string& out, std::span<const TableRow> head,
                           std::span<const TableRow> body) {
  // The widest row of both parts sets the width, so a long data row widens the header as well.
  std::size_t columns = 0;
  for (const auto part : {head, body}) {
    for (const auto& row : part)
      columns = std::max(columns, row.size());
  }
  if (columns == 0)
    return;
  // Each line is "| ", then every column's cell and " | ", then a line feed; the separator's
  // cells are "---".
  std::size_t size = 0;
  for (const auto part : {head, body}) {
    for (const auto& row : part) {
      size += 3 + 3 * columns;
      for (const auto& cell : row)
        size += cell_length(cell);
    }
  }
  // With two columns, the rows {a, b} and {c} take 9 + 2 and 9 + 1 bytes and the separator 15, 36
  // in all.
  size += 3 + 6 * columns;
  out.reserve(out.size() + size);

  bool first = true;
  for (const auto part : {head, body}) {
    for (const auto& row : part) {
      out += "| ";
      for (std::size_t c = 0; c < columns; ++c) {
        if (c < row.size())
          append_cell(out, row[c]);
        out += " | ";
      }
      out += '\n';
      // The separator follows the first row written, wherever it comes from: with an empty `head`,
      // the first row of `body` becomes the header.
      if (std::exchange(first, false)) {
        out += "| ";
        for (std::size_t c = 0; c < columns; ++c)
          out += "--- | ";
        out += '\n';
      }
    }
  }
}

std::string render_markdown_table(const std::vector<TableRow>& rows) {
  std::string out;
  append_markdown_table(out, {}, rows);
  return out;
}

}  // namespace zept::documents::adapters
