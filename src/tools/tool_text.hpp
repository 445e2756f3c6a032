#pragma once

// The bound of what one tool call hands back as text: each output stream of a shell command and
// the text of a failed call. A stranger chooses these sizes (a program's output, an MCP server's
// error), and the text goes whole into the run's events, the page and the model's next request;
// beyond the bound it is cut, and the cut says how much was left out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zept::tools {

inline constexpr std::size_t k_tool_text_limit = 1'048'576;

// `kept` as text, each invalid sequence as U+FFFD. When `dropped` more bytes were left out after
// it, a character cut short at its end counts as left out too, and a last line says how many
// bytes are missing: "[output truncated: {n} more bytes]".
std::string marked_cut(std::string_view kept, std::uint64_t dropped);

// The text cut to `k_tool_text_limit` bytes as `marked_cut` marks it; shorter text unchanged but
// for invalid sequences.
std::string bounded_tool_text(std::string_view text);

}  // namespace zept::tools
