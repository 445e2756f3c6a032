/*
 * Turns a text file into one context item: the path is resolved and the file read whole and
 * checked, then the text is shortened if needed and wrapped under the resolved path as its source.
 */
#include "documents/adapters/plain_text.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::context::adapters {

std::string limit_text_content(std::string text) {
  if (text.size() <= k_text_content_limit) return text;
  // The cut keeps whole characters, and the three bytes added next come on top of the limit, so a
  // result can reach 32771 bytes.
  std::string cut(text::cut_at_char_boundary(text, k_text_content_limit));
  cut += "\xE2\x80\xA6";
  return cut;
}

Result<ResolvedText> read_resolved_text(const std::filesystem::path& path) {
  auto resolved = paths::expand_user_path(display_text(path));
  if (!resolved) return fail(resolved.error().to_app_error());
  std::string content = ZEPT_TRY(files::read_regular_file(*resolved));
  // The check covers the whole file, so an invalid byte beyond the limit still fails the read.
  if (!text::is_valid_utf8(content)) {
    return fail(AppError::plain("stream did not contain valid UTF-8"));
  }
  return ResolvedText{.source = display_text(*resolved), .text = std::move(content)};
}

Result<ContextItems> extract_text_item(const std::filesystem::path& path, std::string mime,
                                       std::string_view adapter) {
  ResolvedText read = ZEPT_TRY(read_resolved_text(path));
  ContextItems items;
  items.push_back(make_context_item(std::move(read.source), std::move(mime),
                                    limit_text_content(std::move(read.text)), adapter));
  return items;
}

}  // namespace zept::context::adapters
