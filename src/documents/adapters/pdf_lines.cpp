#include "documents/adapters/pdf_lines.hpp"

#include "base/text.hpp"

namespace zept::context::adapters::pdf {

std::vector<std::string_view> page_text_lines(std::string_view page) {
  std::vector<std::string_view> lines;
  for (std::string_view line : text::split(page, '\n')) {
    // The carriage return of a CRLF break is white space, so trimming removes it with the rest.
    line = text::trim_unicode(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace zept::context::adapters::pdf
