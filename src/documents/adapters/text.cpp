/*
 * Claims existing regular files whose extension is missing, is not UTF-8 or is in a short list,
 * and leaves the reading to the shared text helper.
 */
#include "documents/adapters/text.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"
#include "documents/adapters/plain_text.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::context::adapters::text {

namespace {
// Entries stay in lower case: only the file's extension is lowered before the comparison.
constexpr std::array<std::string_view, 11> k_extensions{"rs",  "ts",  "js",  "py",   "md",  "txt",
                                                        "log", "csv", "yml", "json", "yaml"};
}  // namespace

bool TextAdapter::can_handle(const std::filesystem::path& path) const {
  if (!is_existing_regular_file(path)) return false;
  const auto extension = path_extension(path);
  // Tested before the lowering, so a name with undecodable bytes is accepted without a look at the
  // list.
  if (!extension || !zept::text::is_valid_utf8(*extension)) return true;
  const std::string lower = zept::text::to_lower_ascii(*extension);
  for (std::string_view known : k_extensions) {
    if (lower == known) return true;
  }
  return false;
}

Result<ContextItems> TextAdapter::extract(const std::filesystem::path& path) const {
  return extract_text_item(path, "text/plain", "text");
}

}  // namespace zept::context::adapters::text
