#include "context/adapters/office/xlsb_workbook.hpp"

namespace zept::context::office {

// The reader of this format is not part of this build yet.
Result<Workbook> read_xlsb_workbook(ZipArchive&, std::optional<std::size_t>) { return fail(AppError::plain("not available yet: .xlsb files")); }

}  // namespace zept::context::office
