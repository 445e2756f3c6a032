// Fuzz target: the Markdown parser and the inline parser over any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/compiler/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zept::pdf::compiler;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  // The first line becomes the title yet stays in the body, so the parser can meet a line equal to
  // its title; without a newline the title is empty.
  const auto title = split == std::string_view::npos ? std::string_view{} : input.substr(0, split);
  const auto blocks = parser::parse_markdown(title, input);
  (void)blocks;
  const auto spans = parser::parse_inline(input);
  // Even empty input must give at least one span.
  if (spans.empty())
    __builtin_trap();
  (void)parser::parse_heading(input);
  (void)parser::parse_table_row(input);
  return 0;
}
