/*
 * Takes the accounting tools from a call's arguments to a checked path, from the path to a
 * configured SQLite connection, and from stored values back to JSON. User text passes through
 * sanitize_identifier before it serves as a table or column name, because callers put names into
 * SQL by concatenation. The two number readers decide a column's type and later read the same
 * cells again when rows are bound, so a change to what they accept alters both steps.
 */
#include "tools/accounting/analytics_db.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "base/file_in_folder.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"

namespace zept::tools::accounting {

namespace {

constexpr int k_busy_timeout_ms = 5000;

bool is_separator(char32_t c) {
  return c == '-' || c == '.' || c == '/' || c == '\\' || text::is_white_space(c);
}

}  // namespace

std::optional<std::string> string_argument(const json::Value& arguments, std::string_view name) {
  if (!arguments.is_object())
    return std::nullopt;
  const auto found = arguments.find(name);
  if (found == arguments.end() || !found->is_string())
    return std::nullopt;
  return found->get<std::string>();
}

Result<std::filesystem::path> resolve_analytics_db_path(const json::Value& arguments,
                                                        std::string_view tool_name,
                                                        const ToolContext& context) {
  const std::string text = policy::path_argument_text(arguments, tool_name, "db_path")
                               .value_or(std::string(policy::k_default_analytics_db_path));
  auto path = resolve_checked_path(context, tool_name, text);
  if (!path)
    return fail(path.error().to_app_error());
  return *path;
}

Result<sqlite::LentDatabase> open_analytics_connection(const std::filesystem::path& path) {
  // Made empty below its folders' descriptors when missing; a FIFO or a device there is refused
  // without waiting on it. The file's descriptor is given to SQLite, never closed here: closing
  // one would release the locks of other connections of this process to the same database.
  auto file = ZEPT_TRY(files::FileInFolder::open(path, true));
  // release_file hands the descriptor over, so the file must not be used after this call. NOMUTEX
  // leaves out SQLite's own lock on the connection, so two threads must not use one connection at
  // the same time.
  auto database =
      ZEPT_TRY(sqlite::LentDatabase::open(file.folder(), file.name(), file.release_file(),
                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  sqlite::Connection& connection = database.connection();
  sqlite3_busy_timeout(connection.handle(), k_busy_timeout_ms);
  // A double-quoted name is a name: left on, SQLite reads one that names no column as a text
  // literal, so a misspelt column compares and sums as a constant instead of failing.
  for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
    if (sqlite3_db_config(connection.handle(), option, 0, nullptr) != SQLITE_OK) {
      return fail(AppError::storage(sqlite3_errmsg(connection.handle())));
    }
  }
  return database;
}

// Builds the name one code point at a time, then trims it. "Amount (USD)" becomes "amount_usd":
// the space gives "_" and the brackets vanish. "2024 Total" first becomes "2024_total" and then
// "col_2024_total". Letters outside ASCII are dropped, so text made of nothing else ends as "col".
std::string sanitize_identifier(std::string_view input) {
  std::string out;
  std::size_t position = 0;
  while (position < input.size()) {
    const char32_t c = text::decode_utf8(input, position);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (is_separator(c)) {
      // A run of separators gives one "_", so "a - b" becomes "a_b"; underscores typed in the
      // input are copied as they are, so "a__b" keeps both.
      if (out.empty() || out.back() != '_')
        out += '_';
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos)
    return "col";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.front() >= '0' && out.front() <= '9')
    return "col_" + out;
  return out;
}

std::vector<std::string> unique_column_names(const std::vector<std::string>& names) {
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& given : names) {
    // Given "amount", "", "amount", the result is "amount", "col", "amount_1": an empty name
    // counts as "col", and the count held before this occurrence is the suffix.
    const std::string name = given.empty() ? std::string("col") : given;
    std::size_t& count = counts[name];
    out.push_back(count == 0 ? name : name + "_" + std::to_string(count));
    ++count;
  }
  return out;
}

std::optional<std::int64_t> read_integer_text(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-'))
    digits.remove_prefix(1);
  if (digits.empty())
    return std::nullopt;
  // The scan also refuses a second sign: once the "+" of "+-5" is cut off below, from_chars would
  // accept the "-5" that is left.
  for (const char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  // from_chars takes a leading "-" but not a "+".
  if (text.starts_with('+'))
    text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value past the 64-bit range, such as 9223372036854775808, sets the error and gives nullopt,
  // so type inference goes on to try the cell as a decimal.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<double> read_decimal_text(std::string_view input) {
  std::string text;
  for (const char c : input) {
    if (c != ',')
      text += c;
  }
  std::string_view rest = text;
  bool negative = false;
  if (rest.starts_with('+') || rest.starts_with('-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const std::string lower = text::to_lower_ascii(rest);
  if (lower == "inf" || lower == "infinity")
    return negative ? -INFINITY : INFINITY;
  if (lower == "nan")
    return negative ? -NAN : NAN;
  // Digits with an optional point (".5" and "5." included) and an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
    ++i, ++digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
      ++i, ++digits;
  }
  if (digits == 0)
    return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
      ++i;
    const std::size_t start = i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
      ++i;
    if (i == start)
      return std::nullopt;
  }
  if (i != rest.size())
    return std::nullopt;
  // The scan has already refused forms that strtod would take, such as hexadecimal "0x10" or a
  // number followed by other text. The conversion runs on text rather than rest so that the sign
  // is kept.
  return std::strtod(text.c_str(), nullptr);
}

std::string infer_column_type(const std::vector<std::string_view>& cells) {
  bool any = false, integers = true, decimals = true;
  for (const std::string_view cell : cells) {
    const std::string_view trimmed = text::trim_unicode(cell);
    if (trimmed.empty())
      continue;
    any = true;
    if (integers && !read_integer_text(trimmed))
      integers = false;
    // Decimals are tested only once integers has failed. Earlier cells need no second look, since
    // text the integer reader accepts is accepted here too: "12", "", "3.5" gives REAL, and a
    // further "n/a" gives TEXT.
    if (!integers && decimals && !read_decimal_text(trimmed))
      decimals = false;
    if (!integers && !decimals)
      break;
  }
  if (!any)
    return "TEXT";
  if (integers)
    return "INTEGER";
  return decimals ? "REAL" : "TEXT";
}

json::Value analytics_value_to_json(const sqlite::Row& row, int index) {
  switch (row.type(index)) {
    case sqlite::ColumnType::Null:
      return nullptr;
    case sqlite::ColumnType::Integer:
      return row.integer(index).value_or(0);
    case sqlite::ColumnType::Real: {
      const double value = row.real(index).value_or(0.0);
      // JSON has no infinity or NaN, so they become null.
      return std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
    }
    case sqlite::ColumnType::Text:
      // SQLite does not enforce that stored text is valid UTF-8, so it is repaired before it
      // becomes a JSON string.
      return text::repair_utf8(row.raw_bytes(index));
    case sqlite::ColumnType::Blob:
      return "<blob: " + std::to_string(row.raw_bytes(index).size()) + " bytes>";
  }
  return nullptr;
}

}  // namespace zept::tools::accounting
