#pragma once

// Readable text of an HTML page: a small scanner, not a parser. Tags are dropped, the contents of
// script and style elements too, block tags become line breaks, character references are
// decoded, and the lines are tidied. Never fails; time and memory are linear in the input.

#include <string>
#include <string_view>

namespace zept::tools::web {

std::string html_to_text(std::string_view html);

}  // namespace zept::tools::web
