/*
 * Loads a spreadsheet file into a Workbook, picking the reader from the path. Paths classed as
 * general spreadsheets have their bytes read whole and passed to the reader their extension names,
 * or to one reader after another until one succeeds. Other paths are opened as ZIP packages and go
 * straight to the xlsx reader. The row limit is handed on unchanged to whichever reader runs.
 */
#include "documents/adapters/office/workbook_file.hpp"

#include <array>

#include "base/files.hpp"
#include "documents/adapters/office/ods_workbook.hpp"
#include "documents/adapters/office/xls_workbook.hpp"
#include "documents/adapters/office/xlsb_workbook.hpp"
#include "documents/adapters/office/xlsx_workbook.hpp"
#include "documents/adapters/office/zip_archive.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::documents::office {

namespace {

enum class SpreadsheetFormat { Xls, Xlsx, Xlsb, Ods };

// The format an extension names, compared exactly: only these spellings skip the trial order.
std::optional<SpreadsheetFormat> format_of_extension(const std::optional<std::string>& extension) {
  if (!extension)
    return std::nullopt;
  if (*extension == "xls" || *extension == "xla")
    return SpreadsheetFormat::Xls;
  if (*extension == "xlsx" || *extension == "xlsm" || *extension == "xlam")
    return SpreadsheetFormat::Xlsx;
  if (*extension == "xlsb")
    return SpreadsheetFormat::Xlsb;
  if (*extension == "ods")
    return SpreadsheetFormat::Ods;
  return std::nullopt;
}

// The workbook of the file's bytes read as one format; the error is the reader's open error.
Result<Workbook> read_as(SpreadsheetFormat format, const std::string& bytes,
                         std::optional<std::size_t> max_rows) {
  // Handled before the ZIP step because xls is a compound file, not an archive. The reader takes
  // its string by value, so the caller's bytes stay intact for a further trial.
  if (format == SpreadsheetFormat::Xls)
    return read_xls_workbook(bytes, max_rows);
  auto archive = ZipArchive::open(bytes);
  if (!archive)
    return fail(AppError::plain(archive.error().text()));
  switch (format) {
    case SpreadsheetFormat::Xlsx:
      // During trials this turns away ZIP packages of another kind, such as xlsb or ods, so that
      // the loop goes on to their readers.
      if (!archive->index_of("xl/workbook.xml"))
        return fail(AppError::plain("no xl/workbook.xml in the package"));
      return read_xlsx_typed_workbook(*archive, max_rows);
    case SpreadsheetFormat::Xlsb:
      return read_xlsb_workbook(*archive, max_rows);
    // Only Ods gets here, since Xls returned above.
    default:
      return read_ods_workbook(*archive, max_rows);
  }
}

}  // namespace

Result<Workbook> read_spreadsheet(const std::filesystem::path& path,
                                  std::optional<std::size_t> max_rows) {
  const std::string bytes = ZEPT_TRY(files::read_regular_file(path));
  const auto extension = adapters::path_extension(path);

  Result<Workbook> read = fail(AppError::plain("Cannot detect file format"));
  // A recognised extension is final: if its reader fails, no other format is tried.
  if (const auto format = format_of_extension(extension)) {
    read = read_as(*format, bytes, max_rows);
  } else {
    constexpr std::array k_trial_order{SpreadsheetFormat::Xls, SpreadsheetFormat::Xlsx,
                                       SpreadsheetFormat::Xlsb, SpreadsheetFormat::Ods};
    for (const auto format : k_trial_order) {
      read = read_as(format, bytes, max_rows);
      if (read)
        break;
    }
    // The last error would describe only the Ods attempt, so a general one replaces it.
    if (!read)
      read = fail(AppError::plain("Cannot detect file format"));
  }
  if (!read)
    return fail(AppError::validation("Failed to open spreadsheet: " + read.error().text()));

  Workbook workbook = std::move(*read);
  // Names the extension, not the reader that succeeded: an xlsx package called "a.dat" reports
  // "dat", and a path without an extension "xls".
  workbook.format = adapters::lower_text_extension(path).value_or("xls");
  workbook.confidence = 0.95;
  // Whatever the reader set, workbooks from this path report neither formulas nor merged cells.
  for (Sheet& sheet : workbook.sheets) {
    sheet.has_formulas = false;
    sheet.has_merged_cells = false;
  }
  return workbook;
}

Result<Workbook> read_workbook_file(const std::filesystem::path& path,
                                    std::optional<std::size_t> max_rows,
                                    std::string_view invalid_prefix) {
  if (reader_for(path) == DocumentReader::GeneralSpreadsheet) {
    return read_spreadsheet(path, max_rows);
  }
  auto archive = ZEPT_TRY(open_zip_file(path, invalid_prefix));
  return read_xlsx_workbook(archive, max_rows);
}

}  // namespace zept::documents::office
