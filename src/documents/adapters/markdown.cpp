#include "documents/adapters/markdown.hpp"

#include "documents/adapters/plain_text.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::documents::adapters::markdown {

bool MarkdownAdapter::can_handle(const std::filesystem::path& path) const {
  if (!is_existing_regular_file(path)) return false;
  const auto extension = lower_text_extension(path);
  return extension && (*extension == "md" || *extension == "markdown");
}

Result<ContextItems> MarkdownAdapter::extract(const std::filesystem::path& path) const {
  return extract_text_item(path, "text/markdown", "markdown");
}

}  // namespace zept::documents::adapters::markdown
