#include "documents/adapters/office/xlsb_workbook.hpp"

#include "documents/adapters/office/typed_sheet.hpp"
#include "documents/adapters/office/xlsb_records.hpp"
#include "documents/adapters/office/xlsx_workbook.hpp"

namespace zept::documents::office {

namespace {

// A part read whole: none when the package lacks it; a Validation error describing the read error
// (a damaged entry, or one beyond the ZIP reader's bounds) otherwise.
std::optional<Result<std::string>> read_part(ZipArchive& archive, std::string_view name) {
  auto entry = archive.read(name);
  if (!entry)
    return std::nullopt;
  if (entry->error)
    return fail(AppError::validation(std::move(*entry->error)));
  return std::move(entry->bytes);
}

// The table of an optional part (shared strings, styles): empty without the part; a damaged part
// fails the workbook, since every sheet's cells would come out wrong.
template <class Table, class Reader>
Result<Table> read_table(ZipArchive& archive, std::string_view name, Reader&& reader) {
  const auto bytes = read_part(archive, name);
  if (!bytes)
    return Table{};
  if (!*bytes)
    return fail(AppError::plain("damaged " + std::string(name) + ": " + bytes->error().text()));
  auto table = reader(**bytes);
  if (!table)
    return fail(AppError::plain("damaged " + std::string(name) + ": " + table.error().text()));
  return std::move(*table);
}

}  // namespace

Result<Workbook> read_xlsb_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows) {
  const auto workbook_bytes = read_part(archive, "xl/workbook.bin");
  if (!workbook_bytes)
    return fail(AppError::plain("no xl/workbook.bin in the package"));
  if (!*workbook_bytes)
    return fail(AppError::plain("damaged xl/workbook.bin: " + workbook_bytes->error().text()));
  auto workbook_part = xlsb::read_workbook_part(**workbook_bytes);
  if (!workbook_part)
    return fail(AppError::plain("damaged xl/workbook.bin: " + workbook_part.error().text()));

  const auto shared_strings = ZEPT_TRY(read_table<std::vector<std::string>>(
      archive, "xl/sharedStrings.bin",
      [](std::string_view bytes) { return xlsb::read_shared_strings_part(bytes); }));
  const auto styles =
      ZEPT_TRY(read_table<xlsb::CellStyles>(archive, "xl/styles.bin", [](std::string_view bytes) {
        return xlsb::read_styles_part(bytes);
      }));
  const auto relationships = read_workbook_relationships(archive, "xl/_rels/workbook.bin.rels");

  // A sheet whose part is not named, missing, unreadable or damaged is left out.
  Workbook workbook;
  for (const auto& entry : workbook_part->sheets) {
    const auto path = relationships.find(entry.relationship_id);
    if (path == relationships.end())
      continue;
    const auto bytes = read_part(archive, path->second);
    if (!bytes || !*bytes)
      continue;
    TypedSheetBuilder sheet(entry.name, max_rows, workbook_part->date1904);
    if (!xlsb::read_sheet_part(**bytes, shared_strings, styles, sheet))
      continue;
    workbook.sheets.push_back(sheet.assemble(workbook.warnings));
  }
  return workbook;
}

}  // namespace zept::documents::office
