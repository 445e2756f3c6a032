/*
 * Passes Markdown files to the shared text extraction under their own type and adapter name; no
 * Markdown is parsed here.
 */
#include "documents/adapters/markdown.hpp"

#include "documents/adapters/plain_text.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context::adapters::markdown {

bool MarkdownAdapter::can_handle(const std::filesystem::path& path) const {
  // Both tests must hold, so a folder named notes.md is refused.
  return is_existing_regular_file(path) && family_for(path) == DocumentFamily::Markdown;
}

Result<ContextItems> MarkdownAdapter::extract(const std::filesystem::path& path) const {
  return extract_text_item(path, "text/markdown", "markdown");
}

}  // namespace zept::context::adapters::markdown
