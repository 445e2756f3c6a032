/*
 * Turns cell numbers into the text they show, parses cell references, and builds a sheet from
 * cells entered in any order. The grid stores only cells with text, sorted by row and column, and
 * with a row limit it holds just the lowest rows while still noting every row number for the
 * total. Merged ranges register their top left cell as an anchor, whose text is caught as cells
 * are entered and spread over the range at the end. Assembly moves the texts out of the grid, so
 * it is the last step and works once.
 */
#include "documents/adapters/office/workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace zept::documents::office {

namespace {

constexpr double k_last_serial = 2'958'465.0;  // 31 December 9999
// Serial 0 of the 1904 system is 1 January 1904, which is serial 1462 in the 1900 system.
constexpr double k_1904_offset = 1462.0;

// The fixed form of a finite value into `buffer`, its end returned. to_chars rounds the exact
// binary value to nearest, ties to even, as the C library's formatted print does, at a fraction
// of its cost (every number cell of a sheet passes here). The largest double has 309 integer
// digits; the callers ask for at most a few decimals.
constexpr std::size_t k_fixed_buffer = 512;
// The value must be finite. A sign, 309 digits, a point and the 100 decimals allowed by the clamp
// make 411 characters, so the buffer can't run out and the error code needs no check.
char* write_fixed(char* buffer, double value, int decimals) {
  return std::to_chars(buffer, buffer + k_fixed_buffer, value, std::chars_format::fixed,
                       std::clamp(decimals, 0, 100))
      .ptr;
}

// False for NaN and the infinities, since their difference is NaN; they reach the fallback form
// instead.
bool is_whole(double value) {
  return value - std::trunc(value) == 0.0;
}

std::string integer_or(double value, std::string (*otherwise)(double)) {
  return is_whole(value) ? integer_form(value) : otherwise(value);
}

std::string two_decimals(double value) {
  return fixed_form(value, 2);
}

// Halves round away from zero: 0.125 becomes 12.5 and then "13%".
std::string percent_rounded(double value) {
  return integer_form(std::round(value * 100.0)) + "%";
}

// The fraction of the serial is the part of the day: 0.75 is 64800 seconds, shown as "18:00:00".
std::string time_of_day(double value) {
  double seconds = std::round((value - std::trunc(value)) * 86400.0);
  // Written as a negation so that NaN becomes zero too. Converting NaN or a negative number to an
  // unsigned integer is undefined.
  if (!(seconds > 0.0))
    seconds = 0.0;
  seconds = std::min(seconds, 4294967295.0);
  const auto s = static_cast<std::uint32_t>(seconds);
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

}  // namespace

// Drops the fraction towards zero, and values beyond the 64-bit range stop at its ends, because
// casting them would be undefined.
std::string integer_form(double value) {
  if (std::isnan(value))
    return "0";
  // The limit is exact as a double while the largest 64-bit integer is not, hence >= at the top.
  // Its negative still fits, hence < at the bottom.
  constexpr double k_limit = 9223372036854775808.0;  // 2^63
  if (value >= k_limit)
    return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (value < -k_limit)
    return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(value));
}

std::string fixed_form(double value, int decimals) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  char buffer[k_fixed_buffer];
  return std::string(buffer, write_fixed(buffer, value, decimals));
}

std::string trimmed_form(double value) {
  if (!std::isfinite(value))
    return fixed_form(value, 4);
  char buffer[k_fixed_buffer];
  char* end = write_fixed(buffer, value, 4);
  // Four decimals always bring a point, which stops the first loop.
  while (end[-1] == '0')
    --end;
  while (end[-1] == '.')
    --end;
  return std::string(buffer, end);
}

std::string shortest_form(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  // Without an exponent the largest values take 309 digits and the smallest under 330 characters,
  // so this is room enough.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> excel_serial_date(double serial, bool date1904) {
  if (date1904) {
    // The negated comparison refuses NaN along with negative serials; the check below does the
    // same.
    if (!(serial >= 0.0))
      return std::nullopt;
    serial += k_1904_offset;
  }
  if (!(serial >= 1.0) || serial > k_last_serial)
    return std::nullopt;
  // The time of day is cut off. Below, serial 1 gives 01/01/1900, while 60 and 61 both give
  // 01/03/1900.
  const auto n = static_cast<std::int64_t>(serial);
  // The convention counts a 29 February 1900 that never was: serials from 61 on are one day late.
  const std::int64_t days = n < 61 ? n : n - 1;
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1899} / December / 31} + std::chrono::days{days}};
  // The serials allowed lie in the years 1900 to 9999: four digits.
  char text[] = "dd/mm/yyyy";
  const auto put = [&text](std::size_t at, unsigned value, std::size_t digits) {
    // Digits are filled in from the right, so short numbers get leading zeros: 7 in two places is
    // "07".
    for (std::size_t i = digits; i-- > 0; value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(date.day()), 2);
  put(3, static_cast<unsigned>(date.month()), 2);
  put(6, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  return std::string(text, sizeof text - 1);
}

bool is_date_format_code(std::string_view format_code) {
  const std::string lower = zept::text::to_lower_ascii(format_code);
  return lower.find("yy") != std::string::npos || lower.find("dd") != std::string::npos ||
         (lower.find("mm") != std::string::npos && lower.find("0.0") == std::string::npos);
}

std::string format_cell_number(double value, std::uint32_t format_id,
                               std::optional<std::string_view> format_code, bool date1904) {
  if (format_code) {
    if (is_date_format_code(*format_code)) {
      // Without a date the format id decides. In the 1900 system, 0.5 with "h:mm" and id 20 is no
      // date and becomes "12:00:00".
      if (auto date = excel_serial_date(value, date1904))
        return *date;
    } else if (format_code->find('%') != std::string::npos) {
      // Tested before ".0", which every code with ".00" also contains.
      if (format_code->find(".00") != std::string::npos)
        return fixed_form(value * 100.0, 2) + "%";
      if (format_code->find(".0") != std::string::npos)
        return fixed_form(value * 100.0, 1) + "%";
      return percent_rounded(value);
    }
  }
  // Reached without a format code, or when the code gave neither a date nor a percentage.
  switch (format_id) {
    case 2:
    case 4:
      return integer_or(value, two_decimals);
    case 9:
      return percent_rounded(value);
    case 10:
      return fixed_form(value * 100.0, 2) + "%";
    case 14:
    case 15:
    case 16:
    case 17:
    case 22:
      // A serial outside the date range is shown as the plain number.
      if (auto date = excel_serial_date(value, date1904))
        return *date;
      return shortest_form(value);
    case 18:
    case 19:
    case 20:
    case 21:
      return time_of_day(value);
    default:
      return integer_or(value, trimmed_form);
  }
}

// Letters count in base 26 with A as 1, so "AB3" is column 1 * 26 + 2 = 28, row 3. Other
// characters are skipped, which lets "$B$12" through as column 2, row 12. Row 0 is accepted here
// and refused by enter.
std::optional<CellPosition> parse_cell_reference(std::string_view reference) {
  // Every cell of a sheet passes here: the digits are read as they come, not gathered first.
  constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t column = 0, row = 0;
  bool letters = false, digits = false, overflow = false;
  for (const char c : reference) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // Clearing this bit turns a lower-case ASCII letter into its capital.
      const auto value = static_cast<std::uint64_t>((c & ~0x20) - 'A' + 1);
      // A column too large sticks at the maximum, which the bounds check in enter rejects; a row
      // too large makes the whole reference invalid.
      column = column > (k_max - value) / 26 ? k_max : column * 26 + value;
      letters = true;
    } else if (c >= '0' && c <= '9') {
      const auto value = static_cast<std::uint64_t>(c - '0');
      overflow = overflow || row > (k_max - value) / 10;
      row = row * 10 + value;
      digits = true;
    }
  }
  if (!letters || !digits || overflow)
    return std::nullopt;
  return CellPosition{column, row};
}

// A single cell is a range of one. The corners are not put in order, and assemble passes over a
// range whose last corner lies before its first.
std::optional<CellRange> parse_cell_range(std::string_view reference) {
  const auto colon = reference.find(':');
  const auto first = parse_cell_reference(reference.substr(0, colon));
  if (!first)
    return std::nullopt;
  if (colon == std::string_view::npos)
    return CellRange{first->column, first->row, first->column, first->row};
  std::string_view rest = reference.substr(colon + 1);
  // Anything after a second colon is ignored.
  rest = rest.substr(0, rest.find(':'));
  const auto last = parse_cell_reference(rest);
  if (!last)
    return std::nullopt;
  return CellRange{first->column, first->row, last->column, last->row};
}

// Keeps the row sorted by column with one entry per column, as find needs. Cells that arrive left
// to right are appended without a search, and a repeated column takes the later text.
void CellGrid::put(Row& row, std::uint64_t column, std::string text) {
  if (row.empty() || row.back().first < column) {
    row.emplace_back(column, std::move(text));
    return;
  }
  const auto at =
      std::lower_bound(row.begin(), row.end(), column,
                       [](const auto& cell, std::uint64_t c) { return cell.first < c; });
  if (at != row.end() && at->first == column) {
    at->second = std::move(text);
  } else {
    row.emplace(at, column, std::move(text));
  }
}

const std::string* CellGrid::find(const Row& row, std::uint64_t column) {
  const auto at =
      std::lower_bound(row.begin(), row.end(), column,
                       [](const auto& cell, std::uint64_t c) { return cell.first < c; });
  return at != row.end() && at->first == column ? &at->second : nullptr;
}

void CellGrid::add_merged_range(const CellRange& range) {
  m_merged.push_back(range);
  // Creates an empty anchor for enter to fill if the cell is still to come. If the cell came
  // earlier, its text is taken from the kept rows.
  auto& anchor = m_anchors[{range.first_row, range.first_column}];
  if (!anchor.empty())
    return;
  if (const auto row = m_kept.find(range.first_row); row != m_kept.end()) {
    if (const std::string* text = find(row->second, range.first_column))
      anchor = *text;
  }
}

// An empty anchor matters only after rows were dropped, since its text may have been in one of
// them. Otherwise the cell simply has no text.
bool CellGrid::needs_anchor_pass() const {
  if (!m_dropped_rows)
    return false;
  return std::any_of(m_anchors.begin(), m_anchors.end(),
                     [](const auto& anchor) { return anchor.second.empty(); });
}

void CellGrid::adopt_anchors(const CellGrid& other) {
  for (const auto& [position, text] : other.m_anchors) {
    if (!text.empty())
      m_anchors[position] = text;
  }
}

// Replaces the ranges but keeps anchor texts already known. It doesn't look back at kept rows, so
// cells must be entered afterwards to be caught.
void CellGrid::set_merged_ranges(std::vector<CellRange> ranges) {
  m_merged = std::move(ranges);
  for (const auto& range : m_merged)
    m_anchors.try_emplace({range.first_row, range.first_column});
}

CellGrid::Row& CellGrid::kept_row(std::uint64_t row) {
  // Rows mostly come in ascending order, so the last row, or a new one after it, is found without
  // a search; a new row has room for as many cells as the row before it held.
  if (m_kept.empty() || m_kept.rbegin()->first < row) {
    const std::size_t cells = m_kept.empty() ? 0 : m_kept.rbegin()->second.size();
    Row& added = m_kept.emplace_hint(m_kept.end(), row, Row{})->second;
    added.reserve(cells);
    return added;
  }
  if (m_kept.rbegin()->first == row)
    return m_kept.rbegin()->second;
  return m_kept[row];
}

void CellGrid::enter(std::uint64_t row, std::uint64_t column, std::string text) {
  if (text.empty())
    return;
  ++m_cells_written;
  if (row < 1 || column < 1 || row > k_max_rows || column > k_max_columns)
    return;
  // Only repeats in a row are avoided here; assemble sorts the list and removes the rest.
  if (m_row_numbers.empty() || m_row_numbers.back() != row)
    m_row_numbers.push_back(row);
  m_max_column = std::max(m_max_column, column);
  // Done before the row limit is applied, so an anchor in a dropped row still has its text.
  if (auto anchor = m_anchors.find({row, column}); anchor != m_anchors.end())
    anchor->second = text;
  if (m_max_rows) {
    // The header row comes on top of the limit.
    const std::size_t keep = *m_max_rows + 1;
    if (m_kept.size() >= keep && row > m_kept.rbegin()->first) {
      m_dropped_rows = true;
      return;
    }
    put(kept_row(row), column, std::move(text));
    // A lower row that arrives late pushes out the highest. With room for two, rows 5, 9 and then
    // 3 leave 3 and 5. The grid stays full from then on, so a dropped row can't return with only
    // some of its cells.
    if (m_kept.size() > keep) {
      m_kept.erase(std::prev(m_kept.end()));
      m_dropped_rows = true;
    }
  } else {
    put(kept_row(row), column, std::move(text));
  }
}

Sheet CellGrid::assemble(std::string name, bool has_formulas, std::vector<std::string>& warnings) {
  Sheet sheet;
  sheet.name = std::move(name);
  sheet.has_formulas = has_formulas;
  sheet.has_merged_cells = !m_merged.empty();

  std::sort(m_row_numbers.begin(), m_row_numbers.end());
  m_row_numbers.erase(std::unique(m_row_numbers.begin(), m_row_numbers.end()), m_row_numbers.end());

  // The ranges that fill anything, cut to the format's bounds, with their anchor texts.
  struct Fill {
    CellRange range;
    const std::string* text;
  };
  std::vector<Fill> fills;
  std::uint64_t columns = m_max_column;
  for (const auto& range : m_merged) {
    const auto anchor = m_anchors.find({range.first_row, range.first_column});
    // Anchor texts come from cells that enter found within bounds, so a range that passes here
    // starts at row and column 1 or later.
    if (anchor == m_anchors.end() || anchor->second.empty())
      continue;
    CellRange cut = range;
    cut.last_column = std::min(cut.last_column, k_max_columns);
    cut.last_row = std::min(cut.last_row, k_max_rows);
    if (cut.last_row < cut.first_row || cut.last_column < cut.first_column)
      continue;
    fills.push_back({cut, &anchor->second});
    columns = std::max(columns, cut.last_column);
  }

  // Rows after filling: the rows with texts and those that the filled ranges cover.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const auto& fill : fills)
    spans.emplace_back(fill.range.first_row, fill.range.last_row);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged_spans;
  for (const auto& span : spans) {
    // Spans that touch are joined as well: 2 to 4 and 5 to 7 become 2 to 7. The result is sorted
    // and disjoint, so no row is counted twice.
    if (!merged_spans.empty() && span.first <= merged_spans.back().second + 1) {
      merged_spans.back().second = std::max(merged_spans.back().second, span.second);
    } else {
      merged_spans.push_back(span);
    }
  }
  std::uint64_t total = m_row_numbers.size();
  {
    std::size_t i = 0;
    for (const auto& [first, last] : merged_spans) {
      // Adds the whole span, then takes off the rows that also have texts. Texts in rows 1, 3 and
      // 10 with a span from 2 to 4 give 3 + 3 - 1 = 5.
      total += last - first + 1;
      while (i < m_row_numbers.size() && m_row_numbers[i] < first)
        ++i;
      while (i < m_row_numbers.size() && m_row_numbers[i] <= last) {
        --total;
        ++i;
      }
    }
  }
  sheet.total_rows = total;
  if (total == 0)
    return sheet;

  // How many rows are kept, bounded by the cells the sheet may keep.
  std::uint64_t wanted = m_max_rows ? std::min<std::uint64_t>(total, *m_max_rows + 1) : total;
  const std::uint64_t allowance = k_kept_cell_allowance + 2 * m_cells_written;
  // Dividing the allowance avoids a product that could overflow. At least one row is kept, however
  // wide.
  if (columns > 0 && wanted > allowance / columns) {
    wanted = std::max<std::uint64_t>(1, allowance / columns);
    warnings.push_back(fmt::format("Sheet {}: only the first {} of {} rows are kept ({} columns)",
                                   sheet.name, wanted, total, columns));
  }

  // The kept row numbers in ascending order: the lowest of the rows with texts and the filled
  // spans.
  std::vector<std::uint64_t> kept_rows;
  {
    std::size_t i = 0, s = 0;
    std::uint64_t next_in_span = merged_spans.empty() ? 0 : merged_spans[0].first;
    while (kept_rows.size() < wanted) {
      const bool have_row = i < m_row_numbers.size();
      const bool have_span = s < merged_spans.size();
      if (!have_row && !have_span)
        break;
      std::uint64_t row;
      // Merges the two ascending lists. On a tie the span supplies the number and the text row is
      // stepped over, so it appears once.
      if (have_span && (!have_row || next_in_span <= m_row_numbers[i])) {
        row = next_in_span;
        if (have_row && m_row_numbers[i] == row)
          ++i;
        if (next_in_span == merged_spans[s].second) {
          ++s;
          if (s < merged_spans.size())
            next_in_span = merged_spans[s].first;
        } else {
          ++next_in_span;
        }
      } else {
        row = m_row_numbers[i++];
      }
      kept_rows.push_back(row);
    }
  }

  if (!kept_rows.empty())
    sheet.rows.reserve(kept_rows.size() - 1);
  // Both the kept row numbers and the grid's rows ascend: one walk pairs them.
  auto cells = m_kept.begin();
  for (std::size_t k = 0; k < kept_rows.size(); ++k) {
    const std::uint64_t number = kept_rows[k];
    SheetRow row(static_cast<std::size_t>(columns));
    // The grid holds the lowest rows with texts, as many as can be wanted, so a number missing
    // from it belongs to a row that only a merged range covers.
    while (cells != m_kept.end() && cells->first < number)
      ++cells;
    if (cells != m_kept.end() && cells->first == number) {
      for (auto& [column, text] : cells->second)
        row[static_cast<std::size_t>(column - 1)] = std::move(text);
    }
    for (const auto& fill : fills) {
      if (number < fill.range.first_row || number > fill.range.last_row)
        continue;
      for (std::uint64_t c = fill.range.first_column; c <= fill.range.last_column; ++c) {
        auto& slot = row[static_cast<std::size_t>(c - 1)];
        // A cell's own text is never overwritten, and where ranges overlap the one listed first
        // fills the cell.
        if (slot.empty())
          slot = *fill.text;
      }
    }
    if (k == 0) {
      sheet.headers = std::move(row);
    } else {
      sheet.rows.push_back(std::move(row));
    }
  }
  m_kept.clear();
  return sheet;
}

}  // namespace zept::documents::office
