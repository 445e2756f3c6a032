#include "documents/adapters/xlsx.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::xlsx {

namespace {

constexpr std::size_t k_row_limit = 2000;

}  // namespace

bool XlsxAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Spreadsheet;
}

std::vector<office::SheetRow> sheet_table_rows(const office::Sheet& sheet) {
  std::vector<office::SheetRow> rows;
  rows.reserve(sheet.rows.size() + 1);
  if (!sheet.headers.empty()) rows.push_back(sheet.headers);
  rows.insert(rows.end(), sheet.rows.begin(), sheet.rows.end());
  return rows;
}

std::string sheet_section(std::string_view name, const std::vector<office::SheetRow>& rows) {
  std::string content = fmt::format("### Sheet: `{}`\n\n", name);
  content += rows.empty() ? std::string("*(Empty worksheet)*") : render_markdown_table(rows);
  return content;
}

Result<std::vector<SheetSection>> read_workbook_sheets(const std::filesystem::path& path,
                                                       const std::optional<std::string>& sheet,
                                                       std::optional<std::size_t> max_rows) {
  const auto workbook =
      ZEPT_TRY(office::read_workbook_file(path, max_rows, "invalid xlsx archive: "));
  const std::optional<std::string> wanted =
      sheet ? std::optional(zept::text::to_lower_ascii(*sheet)) : std::nullopt;
  std::vector<SheetSection> sections;
  for (const auto& entry : workbook.sheets) {
    if (wanted && zept::text::to_lower_ascii(entry.name) != *wanted) continue;
    sections.push_back(SheetSection{
        .sheet = entry.name,
        .content = sheet_section(entry.name, sheet_table_rows(entry)),
    });
  }
  return sections;
}

Result<ContextItems> XlsxAdapter::extract(const std::filesystem::path& path) const {
  const office::Workbook workbook = ZEPT_TRY(office::read_workbook_file(path, k_row_limit, "invalid xlsx archive: "));
  const std::string path_text = display_text(path);
  ContextItems items;
  for (const auto& sheet : workbook.sheets) {
    const auto rows = sheet_table_rows(sheet);
    std::string content = sheet_section(sheet.name, rows);
    if (!rows.empty() && sheet.total_rows > rows.size()) {
      content += fmt::format("\n*(... and {} more rows. Total rows: {})*\n", sheet.total_rows - rows.size(),
                             sheet.total_rows);
    }
    json::Value metadata{
        {"confidence", workbook.confidence},
        {"format", workbook.format},
        {"has_formulas", sheet.has_formulas},
        {"has_merged_cells", sheet.has_merged_cells},
        {"sheet", sheet.name},
        {"total_rows", sheet.total_rows},
        {"warnings", workbook.warnings},
    };
    items.push_back(make_context_item(path_text + "#" + sheet.name, std::string(k_xlsx_mime), std::move(content),
                                      "xlsx", std::move(metadata)));
  }
  if (items.empty()) {
    json::Value metadata{{"confidence", workbook.confidence}, {"format", workbook.format}};
    items.push_back(make_context_item(path_text, std::string(k_xlsx_mime), "(empty spreadsheet)", "xlsx",
                                      std::move(metadata)));
  }
  return items;
}

}  // namespace zept::context::adapters::xlsx
