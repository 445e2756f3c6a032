#pragma once

// The name the print dialog offers for printing to a file: the document's own, not the toolkit's
// "output".

#include <string>
#include <string_view>

namespace zept::shell {

// The file name, without its extension (the dialog adds the one of the format chosen), that a
// document titled `title` prints to: its last path segment without its extension, with control
// characters and slashes replaced; "document" when nothing is left.
std::string print_file_base(std::string_view title);

}  // namespace zept::shell
