// The routines of text.hpp that need the Unicode Character Database, through ICU.

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.hpp"

namespace zept::text {

namespace {

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

// `change` edits the UTF-16 copy in place. The result can differ in length from the input, which
// is why a new string is built.
template <class Change>
std::string change_case(std::string_view text, Change change) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  change(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // Plain ASCII gives the same result without the round trip through UTF-16.
  if (is_ascii(text))
    return to_lower_ascii(text);
  // The root locale keeps the result independent of the machine's language settings; under Turkish
  // rules "I" would become a dotless "ı".
  return change_case(text,
                     [](icu::UnicodeString& unicode) { unicode.toLower(icu::Locale::getRoot()); });
}

std::string to_upper_unicode(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (auto& c : out) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return change_case(text,
                     [](icu::UnicodeString& unicode) { unicode.toUpper(icu::Locale::getRoot()); });
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
    return true;
  // The alphabetic property leaves out digits and signs such as "²" or "½", so the number
  // categories are checked separately.
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace zept::text
