/*
 * Claims no path and answers each extraction with an error, without looking at the file.
 */
#include "context/adapters/docx.hpp"

namespace zept::context::adapters::docx {

bool DocxAdapter::can_handle(const std::filesystem::path&) const { return false; }

Result<ContextItems> DocxAdapter::extract(const std::filesystem::path&) const {
  return fail(AppError::plain("Word documents cannot be read yet"));
}

}  // namespace zept::context::adapters::docx
