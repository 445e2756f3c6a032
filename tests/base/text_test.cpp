/*
 * Checks the UTF-8, trimming, lower-casing and character class helpers, with many inputs written
 * as byte escapes so that malformed sequences and invisible characters can be seen in the source.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace zept::text {
namespace {

TEST(Utf8, ValidatesRepairsAndCountsCharacters) {
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
  // The byte e9 opens a three-byte sequence, and the text ends before the other two.
  EXPECT_FALSE(is_valid_utf8("caf\xe9"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
  // Only the bad byte becomes U+FFFD; the space and the words after it survive.
  EXPECT_EQ(repair_utf8("caf\xe9 au lait"), "caf\xef\xbf\xbd au lait");
  EXPECT_EQ(char_count("h\xc3\xa9llo"), 5u);
  // This limit counts characters, the next one bytes: byte 2 falls inside the two-byte letter, so
  // the cut moves back to 1.
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(cut_at_char_boundary("h\xc3\xa9llo", 2), "h");
}

TEST(Trim, RemovesUnicodeWhiteSpace) {
  // The ends hold an ideographic space and a no-break space; the space between x and y stays.
  EXPECT_EQ(trim_unicode("\xe3\x80\x80 x y\t\xc2\xa0"), "x y");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim(" \tx \n"), "x");
  EXPECT_TRUE(is_blank(" \n "));
}

}  // namespace
}  // namespace zept::text

namespace zept::text {
namespace {

TEST(UnicodeCase, LowerCasesEveryScript) {
  EXPECT_EQ(to_lower_unicode("Gateway TIMEOUT"), "gateway timeout");
  EXPECT_EQ(to_lower_unicode("ĐỢI Đợi"), "đợi đợi");
  EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");           // the final sigma
  EXPECT_EQ(to_lower_unicode("\xc4\xb0"), "i\xcc\x87");  // dotted capital I: two characters
  // Bytes that are not UTF-8 are replaced, as repair_utf8 does.
  EXPECT_EQ(to_lower_unicode("a\xff"), "a\xef\xbf\xbd");
}

TEST(UnicodeClasses, FollowTheCharacterDatabase) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<int>(c);
  }
  // Separator controls, the zero-width space and the byte order mark lack the white space
  // property.
  for (char32_t c : {U'\u001c', U'\u001f', U'\u200b', U'a', U'\ufeff'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<int>(c);
  }
  // Digits of other scripts, Roman numerals and fractions count as numbers here.
  for (char32_t c : {U'a', U'Z', U'7', U'đ', U'\u0663', U'\u2164', U'\u00bd', U'漢'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'-', U'_', U' ', U'.', U'\u00b7', U'\U0001F4CB'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace zept::text
