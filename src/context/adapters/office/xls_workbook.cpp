#include "context/adapters/office/xls_workbook.hpp"

namespace zept::context::office {

// The reader of this format is not part of this build yet.
Result<Workbook> read_xls_workbook(std::string, std::optional<std::size_t>) { return fail(AppError::plain("not available yet: .xls files")); }

}  // namespace zept::context::office
