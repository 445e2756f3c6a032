/*
 * Cuts tool output to a byte limit and repairs its UTF-8, counting what is missing in bytes of the
 * original input.
 */
#include "tools/tool_text.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace zept::tools {

std::string marked_cut(std::string_view kept, std::uint64_t dropped) {
  if (dropped == 0)
    return text::repair_utf8(kept);
  // If `kept` ends in two bytes of a three-byte character and `dropped` is 10, both go and 12 are
  // reported.
  const std::string_view whole = text::without_incomplete_tail(kept);
  const std::uint64_t more = dropped + (kept.size() - whole.size());
  return text::repair_utf8(whole) + fmt::format("\n[output truncated: {} more bytes]", more);
}

std::string bounded_tool_text(std::string_view text) {
  if (text.size() <= k_tool_text_limit)
    return marked_cut(text, 0);
  return marked_cut(text.substr(0, k_tool_text_limit), text.size() - k_tool_text_limit);
}

}  // namespace zept::tools
