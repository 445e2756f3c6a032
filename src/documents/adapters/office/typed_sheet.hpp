#pragma once

// The typed cells that the readers of xls, xlsb and ods workbooks deliver, and the assembly of a
// sheet from them. The used range comes from the cells that hold a value; blank cells, and the
// blank repeats an OpenDocument file ends its rows and sheets with, never widen it. Repeated cells
// are kept as runs and expanded only into the rows the sheet keeps, so a few bytes that repeat a
// cell a billion times cost a few bytes here too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/adapters/office/workbook.hpp"

namespace zept::documents::office {

enum class CellError { Null, Div0, Value, Ref, Name, Num, NA, GettingData };

// "Div0", "NA", ...: the text inside "#ERROR(...)".
std::string_view cell_error_name(CellError error);
// The error of a binary workbook's error code (0x00 Null, 0x07 Div0, 0x0F Value, 0x17 Ref, 0x1D
// Name, 0x24 Num, 0x2A NA, 0x2B GettingData); none for any other code.
std::optional<CellError> cell_error_from_code(std::uint8_t code);
// The error a cell's error text names ("#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!",
// "#VALUE!"); none for any other text.
std::optional<CellError> cell_error_from_text(std::string_view text);

struct DateTimeSerial {
  double serial = 0;
};
struct IsoDateTime {
  std::string text;
};
struct IsoDuration {
  std::string text;
};

// Blank, integer, floating number, text, boolean, date-time, ISO date-time, ISO duration, error.
using TypedCell = std::variant<std::monostate, std::int64_t, double, std::string, bool,
                               DateTimeSerial, IsoDateTime, IsoDuration, CellError>;

// The text of a typed cell. `date1904`: the workbook counts its serial dates from 1904.
std::string typed_cell_text(const TypedCell& cell, bool date1904);

// True when a number shown with this format is a date-time: a custom code that, lower-cased, holds
// "yy" or "dd", or "mm" without "0.0"; or a built-in id from 14 to 22 or 45 to 47.
bool is_date_time_format(std::uint32_t format_id, std::optional<std::string_view> format_code);

// One worksheet's typed cells as a reader meets them, in any order. Positions are 1-based.
class TypedSheetBuilder {
 public:
  TypedSheetBuilder(std::string name, std::optional<std::size_t> max_rows, bool date1904);

  // Enters a cell and `rows` x `columns` copies of it to the right and below (the repeats of an
  // OpenDocument file; 1 and 1 elsewhere). Blank cells are passed over; positions beyond the
  // format's bounds are cut off. Each call counts as one cell that the file writes. A later cell at
  // a position replaces an earlier one.
  void enter(std::uint64_t row, std::uint64_t column, const TypedCell& cell, std::uint64_t rows = 1,
             std::uint64_t columns = 1);
  // Enters a text cell (as `enter` does) whose bytes the reader keeps until the sheet is
  // assembled, such as a workbook's shared string: the cell refers to them instead of a copy.
  void enter_kept_text(std::uint64_t row, std::uint64_t column, std::string_view text);
  // Makes room for the cells of this many rows and columns before they are entered, for a reader
  // that knows the sheet's size, so that the entered cells are not moved as their list grows. No
  // more room is made than the rows and cells a sheet keeps.
  void reserve(std::uint64_t rows, std::uint64_t columns);

  // The sheet: the first row of the used range as headers, then at most `max_rows` rows, total_rows
  // the range's height. A sheet that would keep more cells than its allowance keeps as many leading
  // rows as fit and says so in `warnings`; likewise for the text its kept rows would hold.
  Sheet assemble(std::vector<std::string>& warnings);

  // One entered cell and the repeats of it, with its text: a view of the builder's own copy, or of
  // bytes the reader keeps. Positions fit in 32 bits within the format's bounds, so that the runs
  // of a large sheet take half the memory.
  struct Run {
    std::uint32_t row, rows, column, columns;
    std::string_view text;
  };

 private:
  // Counts the cell, widens the used range and gives the run to keep; none when the cell is blank,
  // out of bounds or below every row the sheet can keep.
  std::optional<Run> place(std::uint64_t row, std::uint64_t column, std::uint64_t rows,
                           std::uint64_t columns, bool blank);
  // A copy of the text that lives as long as the builder; its address never changes.
  std::string_view keep(std::string_view text);
  std::uint64_t rows_within_text_allowance(std::uint64_t wanted) const;

  std::string m_name;
  std::optional<std::size_t> m_max_rows;
  bool m_date1904;
  std::vector<Run> m_runs;  // only runs that may fall in a kept row
  // The builder's copies of cell texts, in blocks that are never moved.
  std::vector<std::unique_ptr<char[]>> m_text_blocks;
  char* m_text_free = nullptr;
  std::size_t m_text_room = 0;
  std::uint64_t m_first_row = 0, m_last_row = 0, m_first_column = 0,
                m_last_column = 0;  // 0: no value yet
  std::uint64_t m_cells_written = 0;
};

}  // namespace zept::documents::office
