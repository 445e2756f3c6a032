/*
 * can_handle refuses each path, and extract answers with a fixed error without looking at the
 * file.
 */
#include "context/adapters/xlsx.hpp"

namespace zept::context::adapters::xlsx {

bool XlsxAdapter::can_handle(const std::filesystem::path&) const { return false; }

Result<ContextItems> XlsxAdapter::extract(const std::filesystem::path&) const {
  return fail(AppError::plain("spreadsheets cannot be read yet"));
}

}  // namespace zept::context::adapters::xlsx
