#pragma once

// Excel 97-2003 workbooks (BIFF8 records in the "Workbook" stream of a compound file) read into
// typed cells.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "documents/adapters/office/workbook.hpp"

namespace zept::context::office {

// Every worksheet in workbook order. Fails with a Plain error (the reader's open error) when the
// bytes are no BIFF8 workbook; a sheet that cannot be read is left out. Only `sheets` and `warnings`
// of the result are filled.
Result<Workbook> read_xls_workbook(std::string bytes, std::optional<std::size_t> max_rows);

// The same over the bytes of the "Workbook" stream, once it is taken out of its compound file.
Result<Workbook> read_xls_workbook_stream(std::string_view stream, std::optional<std::size_t> max_rows);

}  // namespace zept::context::office
