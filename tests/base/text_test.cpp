#include "base/text.hpp"

#include <gtest/gtest.h>

namespace zept::text {
namespace {

TEST(Utf8, ValidatesRepairsAndCountsCharacters) {
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
  EXPECT_FALSE(is_valid_utf8("caf\xe9"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
  EXPECT_EQ(repair_utf8("caf\xe9 au lait"), "caf\xef\xbf\xbd au lait");
  EXPECT_EQ(char_count("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(cut_at_char_boundary("h\xc3\xa9llo", 2), "h");
}

TEST(Trim, RemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\xe3\x80\x80 x y\t\xc2\xa0"), "x y");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim(" \tx \n"), "x");
  EXPECT_TRUE(is_blank(" \n "));
}

}  // namespace
}  // namespace zept::text
