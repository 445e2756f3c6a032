/*
 * Renders workbooks as Markdown for two kinds of caller. The adapter's extract gives context items
 * with metadata under a fixed row limit, while read_workbook_sheets gives bare sections, filtered
 * by name, under the caller's limit. Both load through the same workbook reader and render through
 * sheet_section, so a sheet's table has the same form on either path. Only extract tells of rows
 * left out and stands in for a workbook without sheets.
 */
#include "documents/adapters/xlsx.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::documents::adapters::xlsx {

namespace {

constexpr std::size_t k_row_limit = 2000;

}  // namespace

bool XlsxAdapter::can_handle(const std::filesystem::path& path) const {
  return family_for(path) == DocumentFamily::Spreadsheet;
}

std::size_t sheet_table_row_count(const office::Sheet& sheet) {
  return (sheet.headers.empty() ? 0 : 1) + sheet.rows.size();
}

std::string sheet_section(const office::Sheet& sheet) {
  std::string content = fmt::format("### Sheet: `{}`\n\n", sheet.name);
  if (sheet_table_row_count(sheet) == 0) {
    content += "*(Empty worksheet)*";
    return content;
  }
  // A view of zero or one row over the header, so the table writer gets the header as a list of
  // rows without a copy. It borrows from the sheet and must not outlive it.
  const std::span<const office::SheetRow> header(&sheet.headers, sheet.headers.empty() ? 0 : 1);
  append_markdown_table(content, header, sheet.rows);
  return content;
}

Result<std::vector<SheetSection>> read_workbook_sheets(const std::filesystem::path& path,
                                                       const std::optional<std::string>& sheet,
                                                       std::optional<std::size_t> max_rows) {
  auto workbook = ZEPT_TRY(office::read_workbook_file(path, max_rows, "invalid xlsx archive: "));
  // The wanted name is lowered once and each sheet's name in the loop. A name that matches no
  // sheet gives an empty list, not an error.
  const std::optional<std::string> wanted =
      sheet ? std::optional(zept::text::to_lower_ascii(*sheet)) : std::nullopt;
  std::vector<SheetSection> sections;
  sections.reserve(workbook.sheets.size());
  for (auto& entry : workbook.sheets) {
    if (wanted && zept::text::to_lower_ascii(entry.name) != *wanted)
      continue;
    // Built before the name is moved out below, since the heading reads it.
    std::string content = sheet_section(entry);
    sections.push_back(SheetSection{.sheet = std::move(entry.name), .content = std::move(content)});
    // The sheet's cells are written into its section: they go now, not with the whole workbook.
    entry = office::Sheet{};
  }
  return sections;
}

Result<ContextItems> XlsxAdapter::extract(const std::filesystem::path& path) const {
  const office::Workbook workbook =
      ZEPT_TRY(office::read_workbook_file(path, k_row_limit, "invalid xlsx archive: "));
  const std::string path_text = display_text(path);
  ContextItems items;
  for (const auto& sheet : workbook.sheets) {
    const std::size_t shown = sheet_table_row_count(sheet);
    std::string content = sheet_section(sheet);
    // The shown count includes the header row: with 2,001 rows shown and a total of 2,500, the
    // note says 499 more. A sheet that shows nothing gets no note, whatever its total.
    if (shown > 0 && sheet.total_rows > shown) {
      content += fmt::format("\n*(... and {} more rows. Total rows: {})*\n",
                             sheet.total_rows - shown, sheet.total_rows);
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
    items.push_back(make_context_item(path_text + "#" + sheet.name, std::string(k_xlsx_mime),
                                      std::move(content), "xlsx", std::move(metadata)));
  }
  // A workbook without sheets still gives one item, under the bare path since there is no sheet
  // name to add.
  if (items.empty()) {
    json::Value metadata{{"confidence", workbook.confidence}, {"format", workbook.format}};
    items.push_back(make_context_item(path_text, std::string(k_xlsx_mime), "(empty spreadsheet)",
                                      "xlsx", std::move(metadata)));
  }
  return items;
}

}  // namespace zept::documents::adapters::xlsx
