#pragma once

// Excel binary workbooks (xlsb: records in the parts of a ZIP package) read into typed cells.

#include <cstddef>
#include <optional>

#include "base/error.hpp"
#include "documents/adapters/office/workbook.hpp"
#include "documents/adapters/office/zip_archive.hpp"

namespace zept::context::office {

// Every worksheet in workbook order. Fails with a Plain error (the reader's open error) when the
// package holds no binary workbook; a sheet that cannot be read is left out. Only `sheets` and
// `warnings` of the result are filled.
Result<Workbook> read_xlsb_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows);

}  // namespace zept::context::office
