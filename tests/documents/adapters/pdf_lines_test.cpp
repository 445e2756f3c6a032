#include "documents/adapters/pdf_lines.hpp"

#include <gtest/gtest.h>

namespace zept::context::adapters::pdf {
namespace {

using Lines = std::vector<std::string_view>;

TEST(PageTextLines, TrimsUnicodeWhiteSpaceAndSkipsBlankLines) {
  EXPECT_EQ(page_text_lines("  first  \r\n\r\n\tsecond\n\n"), (Lines{"first", "second"}));
  EXPECT_EQ(page_text_lines(""), Lines{});
  EXPECT_EQ(page_text_lines("\n\r\n \t "), Lines{});
  // No-break and ideographic spaces are trimmed; inner white space and a lone CR are kept.
  EXPECT_EQ(page_text_lines("\xc2\xa0" "a b\xe3\x80\x80\nc\rd\nlast"),
            (Lines{"a b", "c\rd", "last"}));
}

TEST(PageTextLines, ReturnsViewsIntoThePage) {
  const std::string page = "one\ntwo";
  auto lines = page_text_lines(page);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].data(), page.data() + 4);
}

}  // namespace
}  // namespace zept::context::adapters::pdf
