#include "documents/adapters/office/typed_sheet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.hpp"

namespace zept::documents::office {

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

constexpr std::uint64_t k_kept_text_allowance = 64 * 1024 * 1024;

// The last position of a run of `count` cells from `first`, cut to the format's `bound`.
std::uint64_t run_end(std::uint64_t first, std::uint64_t count, std::uint64_t bound) {
  const std::uint64_t room = bound - first;  // first <= bound here
  return first + std::min(count - 1, room);
}

// What a text cell shows: its text without the white space around it.
std::string_view shown_text(std::string_view text) {
  return zept::text::trim_unicode(text);
}

}  // namespace

std::string_view cell_error_name(CellError error) {
  switch (error) {
    case CellError::Null:
      return "Null";
    case CellError::Div0:
      return "Div0";
    case CellError::Value:
      return "Value";
    case CellError::Ref:
      return "Ref";
    case CellError::Name:
      return "Name";
    case CellError::Num:
      return "Num";
    case CellError::NA:
      return "NA";
    case CellError::GettingData:
      return "GettingData";
  }
  return "Value";
}

std::optional<CellError> cell_error_from_code(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return CellError::Null;
    case 0x07:
      return CellError::Div0;
    case 0x0F:
      return CellError::Value;
    case 0x17:
      return CellError::Ref;
    case 0x1D:
      return CellError::Name;
    case 0x24:
      return CellError::Num;
    case 0x2A:
      return CellError::NA;
    case 0x2B:
      return CellError::GettingData;
    default:
      return std::nullopt;
  }
}

std::optional<CellError> cell_error_from_text(std::string_view text) {
  if (text == "#DIV/0!")
    return CellError::Div0;
  if (text == "#N/A")
    return CellError::NA;
  if (text == "#NAME?")
    return CellError::Name;
  if (text == "#NULL!")
    return CellError::Null;
  if (text == "#NUM!")
    return CellError::Num;
  if (text == "#REF!")
    return CellError::Ref;
  if (text == "#VALUE!")
    return CellError::Value;
  return std::nullopt;
}

std::string typed_cell_text(const TypedCell& cell, bool date1904) {
  return std::visit(
      Overloaded{
          [](std::monostate) { return std::string(); },
          [](std::int64_t value) { return std::to_string(value); },
          [](double value) {
            return value - std::trunc(value) == 0.0 ? integer_form(value) : trimmed_form(value);
          },
          [](const std::string& text) { return std::string(shown_text(text)); },
          [](bool value) { return std::string(value ? "TRUE" : "FALSE"); },
          [date1904](const DateTimeSerial& value) {
            if (auto date = excel_serial_date(value.serial, date1904))
              return *date;
            return shortest_form(value.serial);
          },
          [](const IsoDateTime& value) { return value.text; },
          [](const IsoDuration& value) { return value.text; },
          [](CellError error) { return "#ERROR(" + std::string(cell_error_name(error)) + ")"; },
      },
      cell);
}

bool is_date_time_format(std::uint32_t format_id, std::optional<std::string_view> format_code) {
  if (format_code && is_date_format_code(*format_code))
    return true;
  return (format_id >= 14 && format_id <= 22) || (format_id >= 45 && format_id <= 47);
}

TypedSheetBuilder::TypedSheetBuilder(std::string name, std::optional<std::size_t> max_rows,
                                     bool date1904)
    : m_name(std::move(name)),
      // A limit too large to add the header row to is no limit.
      m_max_rows(max_rows && *max_rows < std::numeric_limits<std::size_t>::max() ? max_rows
                                                                                 : std::nullopt),
      m_date1904(date1904) {}

std::optional<TypedSheetBuilder::Run> TypedSheetBuilder::place(std::uint64_t row,
                                                               std::uint64_t column,
                                                               std::uint64_t rows,
                                                               std::uint64_t columns, bool blank) {
  ++m_cells_written;
  if (blank || rows == 0 || columns == 0)
    return std::nullopt;
  if (row < 1 || row > k_max_rows || column < 1 || column > k_max_columns)
    return std::nullopt;
  const std::uint64_t last_row = run_end(row, rows, k_max_rows);
  const std::uint64_t last_column = run_end(column, columns, k_max_columns);

  if (m_first_row == 0) {
    m_first_row = row;
    m_last_row = last_row;
    m_first_column = column;
    m_last_column = last_column;
  } else {
    m_first_row = std::min(m_first_row, row);
    m_last_row = std::max(m_last_row, last_row);
    m_first_column = std::min(m_first_column, column);
    m_last_column = std::max(m_last_column, last_column);
  }
  // A run that starts below every row the sheet can keep is only counted. The first row may still
  // move up later, which only makes the kept runs more than needed.
  if (m_max_rows && row - m_first_row > *m_max_rows)
    return std::nullopt;
  // Within the format's bounds every position and count fits in 32 bits.
  return Run{static_cast<std::uint32_t>(row),
             static_cast<std::uint32_t>(last_row - row + 1),
             static_cast<std::uint32_t>(column),
             static_cast<std::uint32_t>(last_column - column + 1),
             {}};
}

std::string_view TypedSheetBuilder::keep(std::string_view text) {
  if (text.empty())
    return {};
  if (text.size() > m_text_room) {
    constexpr std::size_t k_block = 64 * 1024;
    const std::size_t size = std::max(k_block, text.size());
    m_text_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    m_text_free = m_text_blocks.back().get();
    m_text_room = size;
  }
  char* at = m_text_free;
  std::memcpy(at, text.data(), text.size());
  m_text_free += text.size();
  m_text_room -= text.size();
  return {at, text.size()};
}

void TypedSheetBuilder::enter(std::uint64_t row, std::uint64_t column, const TypedCell& cell,
                              std::uint64_t rows, std::uint64_t columns) {
  auto run = place(row, column, rows, columns, std::holds_alternative<std::monostate>(cell));
  if (!run)
    return;
  run->text = keep(typed_cell_text(cell, m_date1904));
  m_runs.push_back(*run);
}

void TypedSheetBuilder::enter_kept_text(std::uint64_t row, std::uint64_t column,
                                        std::string_view text) {
  auto run = place(row, column, 1, 1, false);
  if (!run)
    return;
  run->text = shown_text(text);
  m_runs.push_back(*run);
}

void TypedSheetBuilder::reserve(std::uint64_t rows, std::uint64_t columns) {
  // The kept rows are the header row and at most `m_max_rows` more.
  const std::uint64_t kept_rows =
      m_max_rows ? std::min<std::uint64_t>(rows, *m_max_rows + 1) : rows;
  m_runs.reserve(std::min(kept_rows * std::min(columns, k_max_columns), k_kept_cell_allowance));
}

// A repeated cell is one text copied into every cell it covers, so its copies, not the cell count,
// decide the memory of the kept rows. The kept rows hold at most a fixed allowance of text plus
// twice the text of the cells that the file writes, so a sheet that writes all it keeps is never
// cut; this counts the leading rows that fit. A header row beyond the allowance is not kept either.
std::uint64_t TypedSheetBuilder::rows_within_text_allowance(std::uint64_t wanted) const {
  std::uint64_t written = 0;
  std::vector<std::uint64_t> change(wanted + 1,
                                    0);  // per kept row, the bytes its runs add from there on
  const std::uint64_t last_kept = m_first_row + wanted - 1;
  for (const Run& run : m_runs) {
    written += run.text.size();
    if (run.row > last_kept || run.text.empty())
      continue;
    const std::uint64_t from = std::max<std::uint64_t>(run.row, m_first_row) - m_first_row;
    const std::uint64_t to =
        std::min<std::uint64_t>(std::uint64_t(run.row) + run.rows - 1, last_kept) - m_first_row;
    const std::uint64_t bytes = run.text.size() * run.columns;
    change[from] += bytes;
    change[to + 1] -= bytes;  // wraps around and back when summed: the counts are unsigned
  }
  const std::uint64_t allowance = k_kept_text_allowance + 2 * written;
  std::uint64_t per_row = 0, total = 0;
  for (std::uint64_t r = 0; r < wanted; ++r) {
    per_row += change[r];
    if (per_row > allowance - total)
      return r;
    total += per_row;
  }
  return wanted;
}

Sheet TypedSheetBuilder::assemble(std::vector<std::string>& warnings) {
  Sheet sheet;
  sheet.name = m_name;
  if (m_first_row == 0)
    return sheet;

  const std::uint64_t width = m_last_column - m_first_column + 1;
  const std::uint64_t height = m_last_row - m_first_row + 1;
  sheet.total_rows = height;

  const std::uint64_t asked =
      m_max_rows ? std::min<std::uint64_t>(height, std::uint64_t(*m_max_rows) + 1) : height;
  const std::uint64_t allowance = k_kept_cell_allowance + 2 * m_cells_written;
  std::uint64_t wanted = std::min(asked, std::max<std::uint64_t>(1, allowance / width));
  wanted = rows_within_text_allowance(wanted);
  if (wanted < asked) {
    warnings.push_back(fmt::format("Sheet {}: only the first {} of {} rows are kept ({} columns)",
                                   sheet.name, wanted, height, width));
  }
  if (wanted == 0)
    return sheet;

  // The rows are made where the sheet keeps them: the first as the headers, the rest as its rows.
  sheet.headers.resize(width);
  sheet.rows.assign(wanted - 1, SheetRow(width));
  const auto kept_row = [&](std::uint64_t r) -> SheetRow& {
    return r == m_first_row ? sheet.headers : sheet.rows[r - m_first_row - 1];
  };
  const std::uint64_t last_kept = m_first_row + wanted - 1;
  for (const Run& run : m_runs) {
    if (run.row > last_kept)
      continue;
    const std::uint64_t from = std::max<std::uint64_t>(run.row, m_first_row);
    const std::uint64_t to =
        std::min<std::uint64_t>(std::uint64_t(run.row) + run.rows - 1, last_kept);
    for (std::uint64_t r = from; r <= to; ++r) {
      SheetRow& cells = kept_row(r);
      for (std::uint64_t c = 0; c < run.columns; ++c)
        cells[run.column - m_first_column + c] = run.text;
    }
  }
  return sheet;
}

}  // namespace zept::documents::office
