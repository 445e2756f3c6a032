#pragma once

// The workbook record that every spreadsheet reader produces, the rules that turn a stored cell
// value into its text, and the assembly of a sheet from the cells read. Everything here is pure
// computation; nothing fails.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zept::documents::office {

// The largest cell positions of the format; cells beyond them are never entered.
inline constexpr std::uint64_t k_max_columns = 16'384;
inline constexpr std::uint64_t k_max_rows = 1'048'576;
// A sheet keeps at most this many cells plus twice the cells its file writes, so that a few bytes
// of merged ranges or far-away cells cannot ask for billions of empty cells.
inline constexpr std::uint64_t k_kept_cell_allowance = 1'048'576;

using SheetRow = std::vector<std::string>;

struct Sheet {
  std::string name;
  SheetRow headers;
  std::vector<SheetRow> rows;
  std::uint64_t total_rows = 0;
  bool has_formulas = false;
  bool has_merged_cells = false;
};

struct Workbook {
  std::vector<Sheet> sheets;
  std::string format;
  std::vector<std::string> warnings;
  double confidence = 0.98;
};

// first column, first row, last column, last row; 1-based.
struct CellRange {
  std::uint64_t first_column = 0;
  std::uint64_t first_row = 0;
  std::uint64_t last_column = 0;
  std::uint64_t last_row = 0;
  bool operator==(const CellRange&) const = default;
};

struct CellPosition {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  bool operator==(const CellPosition&) const = default;
};

// Number texts.
std::string integer_form(double value);
std::string fixed_form(double value, int decimals);
std::string trimmed_form(double value);
std::string shortest_form(double value);

// Day/month/year of a serial day number; none outside 1 to 2958465. In the 1904 date system the
// serial counts from 1 January 1904 and a negative one gives none.
std::optional<std::string> excel_serial_date(double serial, bool date1904 = false);

// True for a custom number format code that shows a date: lower-cased it holds "yy" or "dd", or
// "mm" without "0.0".
bool is_date_format_code(std::string_view format_code);

// The text of a number under its format id and the custom code registered for that id.
std::string format_cell_number(double value, std::uint32_t format_id,
                               std::optional<std::string_view> format_code, bool date1904 = false);

std::optional<CellPosition> parse_cell_reference(std::string_view reference);
std::optional<CellRange> parse_cell_range(std::string_view reference);

// The cells of one worksheet while it is read. With a row limit only the lowest 1 + limit row
// numbers keep their cells; every row number is still counted, and merged ranges are applied when
// the sheet is assembled.
class CellGrid {
 public:
  // A limit too large to add the header row to is no limit.
  explicit CellGrid(std::optional<std::size_t> max_rows)
      : m_max_rows(max_rows && *max_rows < std::numeric_limits<std::size_t>::max() ? max_rows
                                                                                   : std::nullopt) {
  }

  // Enters a non-empty text; positions outside the format's bounds are passed over.
  void enter(std::uint64_t row, std::uint64_t column, std::string text);
  // A merged range as the sheet declares it, after its cells.
  void add_merged_range(const CellRange& range);
  const std::vector<CellRange>& merged_ranges() const { return m_merged; }
  // True when an anchor may stand in a row whose cells the limit dropped: the caller then reads
  // the sheet once more into a grid told the ranges first, and adopts its anchors.
  bool needs_anchor_pass() const;
  void set_merged_ranges(std::vector<CellRange> ranges);
  void adopt_anchors(const CellGrid& other);

  Sheet assemble(std::string name, bool has_formulas, std::vector<std::string>& warnings);

 private:
  using Row =
      std::vector<std::pair<std::uint64_t, std::string>>;  // column, text; columns ascending

  Row& kept_row(std::uint64_t row);
  static void put(Row& row, std::uint64_t column, std::string text);
  static const std::string* find(const Row& row, std::uint64_t column);

  std::optional<std::size_t> m_max_rows;
  std::map<std::uint64_t, Row> m_kept;
  std::vector<std::uint64_t>
      m_row_numbers;  // every row that holds a text, repeats dropped at the end
  std::uint64_t m_max_column = 0;
  std::uint64_t m_cells_written = 0;
  bool m_dropped_rows = false;
  std::vector<CellRange> m_merged;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> m_anchors;  // (row, column)
};

}  // namespace zept::documents::office
