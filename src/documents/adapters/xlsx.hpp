#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/adapter.hpp"
#include "documents/adapters/office/workbook.hpp"

namespace zept::documents::adapters::xlsx {

inline constexpr std::string_view k_xlsx_mime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// One item per sheet: the sheet as a Markdown table under its heading, with a note of the rows
// that were only counted.
class XlsxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

// How many rows the sheet's table shows: the header row (when there is one) and the data rows.
std::size_t sheet_table_row_count(const office::Sheet& sheet);

// "### Sheet: `{name}`" and a blank line, then the table of the header row (when there is one)
// and the data rows, or "*(Empty worksheet)*" when there are none.
std::string sheet_section(const office::Sheet& sheet);

struct SheetSection {
  std::string sheet;
  std::string content;
};

// The sections of the sheets whose name equals `sheet` in ASCII case (every sheet without one),
// in workbook order, each data row list cut to `max_rows`.
Result<std::vector<SheetSection>> read_workbook_sheets(const std::filesystem::path& path,
                                                       const std::optional<std::string>& sheet,
                                                       std::optional<std::size_t> max_rows);

}  // namespace zept::documents::adapters::xlsx
