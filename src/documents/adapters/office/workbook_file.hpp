#pragma once

// A workbook file read by the reader its extension calls for: xls, xlsb and ods through the
// general spreadsheet reader, everything else as an Office Open XML package.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "documents/adapters/office/workbook.hpp"

namespace zept::context::office {

// The general reader of xls, xlsb and ods workbooks (and any workbook it can open).
Result<Workbook> read_spreadsheet(const std::filesystem::path& path, std::optional<std::size_t> max_rows);

// Chooses the reader by the path's extension (documents/readers.hpp). A package that is no ZIP
// archive fails with Validation `invalid_prefix` and the archive reader's description.
Result<Workbook> read_workbook_file(const std::filesystem::path& path, std::optional<std::size_t> max_rows,
                                    std::string_view invalid_prefix);

}  // namespace zept::context::office
