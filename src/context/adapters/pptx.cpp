/*
 * Takes no path, and a direct call of extract fails with a fixed message without opening the file.
 */
#include "context/adapters/pptx.hpp"

namespace zept::context::adapters::pptx {

bool PptxAdapter::can_handle(const std::filesystem::path&) const { return false; }

Result<ContextItems> PptxAdapter::extract(const std::filesystem::path&) const {
  return fail(AppError::plain("presentations cannot be read yet"));
}

}  // namespace zept::context::adapters::pptx
