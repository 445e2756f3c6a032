#pragma once

#include <string_view>
#include <vector>

namespace zept::context::adapters::pdf {

// The non-blank lines of one page's text, each trimmed of Unicode white space at both ends. Lines
// end at a line feed (a carriage return before it is part of the break). The views point into
// `page`, which must outlive them.
std::vector<std::string_view> page_text_lines(std::string_view page);

}  // namespace zept::context::adapters::pdf
