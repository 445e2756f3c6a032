/*
 * Chooses how a workbook is read by its extension: xls, xlsb and ods go to a function that always
 * fails with a message naming the extension, and other paths are opened as a zip archive and read
 * as XLSX.
 */
#include "context/adapters/office/workbook_file.hpp"

#include "context/adapters/office/xlsx_workbook.hpp"
#include "context/adapters/office/zip_archive.hpp"
#include "context/adapters/shared.hpp"

namespace zept::context::office {

Result<Workbook> read_spreadsheet(const std::filesystem::path& path, std::optional<std::size_t>) {
  // The readers of the older binary and OpenDocument workbooks are not part of this build.
  return fail(AppError::plain("not available yet: ." + adapters::lower_text_extension(path).value_or("") +
                              " files"));
}

bool is_legacy_workbook_extension(std::string_view extension) {
  return extension == "xls" || extension == "xlsb" || extension == "ods";
}

Result<Workbook> read_workbook_file(const std::filesystem::path& path, std::optional<std::size_t> max_rows,
                                    std::string_view invalid_prefix) {
  // The extension is tested before the file is opened, so book.xls fails with "not available yet:
  // .xls files" and not with a zip error.
  if (is_legacy_workbook_extension(adapters::lower_text_extension(path).value_or(""))) {
    return read_spreadsheet(path, max_rows);
  }
  auto archive = ZEPT_TRY(open_zip_file(path, invalid_prefix));
  return read_xlsx_workbook(archive, max_rows);
}

}  // namespace zept::context::office
