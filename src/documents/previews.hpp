#pragma once

// The in-app previews of a project's Word documents and presentations, found by the id of the
// file in a project's file index.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/previews.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::context {

// Files larger than this are left to the system's own programs.
inline constexpr std::uint64_t k_preview_size_limit = 20'971'520;

struct PreviewFile {
  std::filesystem::path path;
  std::string filename;
};

// The file of that id on disk, checked against its project's root and the size limit;
// `default_name` stands in for a file name that is not valid UTF-8.
Result<PreviewFile> find_preview_file(storage::db::Database& database, std::string_view file_id,
                                      std::string_view default_name);

Result<models::DocxPreview> build_docx_preview(const PreviewFile& file);
Result<models::PresentationPreview> build_presentation_preview(const PreviewFile& file);

// Workbooks by their extension, everything else as delimited text.
Result<models::SpreadsheetPreview> build_spreadsheet_preview(const PreviewFile& file);
Result<models::SpreadsheetPreview> build_workbook_preview(const PreviewFile& file);
// Never fails: unbalanced quotes, ragged rows and empty text all give a sheet.
models::SpreadsheetPreview build_delimited_preview(std::string_view text, std::string filename, char delimiter);

}  // namespace zept::context
