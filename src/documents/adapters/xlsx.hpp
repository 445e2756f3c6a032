#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/adapter.hpp"
#include "documents/adapters/office/workbook.hpp"

namespace zept::context::adapters::xlsx {

inline constexpr std::string_view k_xlsx_mime = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// One item per sheet: the sheet as a Markdown table under its heading, with a note of the rows
// that were only counted.
class XlsxAdapter final : public ContextAdapter {
 public:
  bool can_handle(const std::filesystem::path& path) const override;
  Result<ContextItems> extract(const std::filesystem::path& path) const override;
};

// The header row (when there is one) followed by the data rows.
std::vector<office::SheetRow> sheet_table_rows(const office::Sheet& sheet);

// "### Sheet: `{name}`" and a blank line, then the table of `rows`, or "*(Empty worksheet)*"
// when there are none.
std::string sheet_section(std::string_view name, const std::vector<office::SheetRow>& rows);

struct SheetSection {
  std::string sheet;
  std::string content;
};

// The sections of the sheets whose name equals `sheet` in ASCII case (every sheet without one),
// in workbook order, each data row list cut to `max_rows`.
Result<std::vector<SheetSection>> read_workbook_sheets(const std::filesystem::path& path,
                                                       const std::optional<std::string>& sheet,
                                                       std::optional<std::size_t> max_rows);

}  // namespace zept::context::adapters::xlsx
