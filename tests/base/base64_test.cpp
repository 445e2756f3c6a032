// Base64 out in the standard padded form, and in both strictly and leniently.

#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zept::base64 {
namespace {

TEST(Base64, EncodesTheStandardPaddedForm) {
  const struct {
    std::string bytes, text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xfb\xff\xbf", "+/+/"},
               {std::string("\0\0", 2), "AAA="}};
  for (const auto& c : cases)
    EXPECT_EQ(encode(c.bytes), c.text) << c.text;
}

TEST(Base64, DecodesLeniently) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYg", "foob"},                  // missing padding
      {"Zm9vY", "foo"},                    // a lone last character adds nothing
      {" Zm9v\r\nYmFy\t", "foobar"},       // white space anywhere
      {"Zm9v\xe2\x80\x83YmFy", "foobar"},  // Unicode white space too
      {"-_-_", "\xfb\xff\xbf"},            // the URL-safe alphabet
      {"+/-_", "\xfb\xff\xbf"},            // both alphabets mixed
      {"Zg==Zm8=", "ffo"},                 // "=" closes its group; decoding goes on
      {"=Zm9v", ""},                       // "=" first ends the text
      {"Z===", std::nullopt},              // "=" in the second place
      {"Zm9v!", std::nullopt},             // a character of neither alphabet
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_lenient(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodesStrictlyOnlyWhatTheEncoderWrites) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", std::nullopt},         // padding missing
      {"Zg=", std::nullopt},        // padding short
      {"Zm8==", std::nullopt},      // padding too long
      {"Zm9v=", std::nullopt},      // padding where none belongs
      {"Zh==", std::nullopt},       // bits set past the last byte
      {"Zm9vY", std::nullopt},      // a lone last character
      {"Zm9v YmFy", std::nullopt},  // white space
      {"-_-_", std::nullopt},       // the URL-safe alphabet
      {"Zg==Zg==", std::nullopt},   // text after the padding
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode(c.text), c.bytes) << c.text;
  std::string every_byte;
  for (int i = 0; i < 256; ++i)
    every_byte += static_cast<char>(i);
  for (std::size_t n = 0; n <= every_byte.size(); n += 37)
    EXPECT_EQ(decode(encode(every_byte.substr(0, n))), every_byte.substr(0, n)) << n;
}

}  // namespace
}  // namespace zept::base64
