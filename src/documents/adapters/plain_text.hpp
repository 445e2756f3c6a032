#pragma once

// The reading that the text, Markdown and JSON adapters share: the path resolved again, the file
// read whole as strict UTF-8, and the cap on what reaches the model.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "documents/adapter.hpp"

namespace zept::context::adapters {

inline constexpr std::size_t k_text_content_limit = 32768;

// A text longer than the limit is cut at the last character boundary within it and ends with
// "…"; a text of exactly the limit stays whole.
std::string limit_text_content(std::string text);

struct ResolvedText {
  std::string source;  // the resolved path as display text
  std::string text;
};

// Resolves the path's display text again (PermissionDenied with the resolver's text on failure)
// and reads the file; a read error or text that is not valid UTF-8 is Plain.
Result<ResolvedText> read_resolved_text(const std::filesystem::path& path);

// The one item of a text file given as it is written: read as above, then cut to the limit.
Result<ContextItems> extract_text_item(const std::filesystem::path& path, std::string mime,
                                       std::string_view adapter);

}  // namespace zept::context::adapters
