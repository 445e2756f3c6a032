#pragma once

// The in-app previews of a project's Word documents, presentations and spreadsheets, built from
// the file that projects/preview_file.hpp finds by its id in a project's file index.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/previews.hpp"

namespace zept::documents {

// Files larger than this are left to the system's own programs.
inline constexpr std::uint64_t k_preview_size_limit = 20'971'520;

struct PreviewFile {
  std::filesystem::path path;
  std::string filename;
};

Result<models::DocxPreview> build_docx_preview(const PreviewFile& file);
Result<models::PresentationPreview> build_presentation_preview(const PreviewFile& file);

// Workbooks by their extension, everything else as delimited text.
Result<models::SpreadsheetPreview> build_spreadsheet_preview(const PreviewFile& file);
Result<models::SpreadsheetPreview> build_workbook_preview(const PreviewFile& file);
// Never fails: unbalanced quotes, ragged rows and empty text all give a sheet.
models::SpreadsheetPreview build_delimited_preview(std::string_view text, std::string filename,
                                                   char delimiter);

}  // namespace zept::documents
