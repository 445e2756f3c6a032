/*
 * Checks, decodes, encodes, cuts, trims and splits text held as UTF-8 bytes. The strict rules of
 * what is valid sit in one helper, sequence_length, which validation, repair and decoding call
 * directly and which Unicode trimming and word counting reach through decode_utf8. Counting and
 * cutting by characters look only at the continuation pattern 10xxxxxx, so they are exact only for
 * valid text. No state is kept between calls, and the functions that return views return slices of
 * the caller's bytes, which must outlive them.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zept::text {

namespace {

// Length of the valid UTF-8 sequence starting at pos, or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need;
  char32_t min;
  if (b0 < 0x80)
    return 1;
  // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused along with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, which also keeps the reads below
  // in bounds.
  if (pos + need > s.size())
    return 0;
  char32_t cp = b0 & (0xFF >> (need + 1));
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80)
      return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum for each length turns away overlong forms: E0 80 80 decodes to 0, which is below
  // 0x800. Surrogates are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return need;
}

}  // namespace

// Takes a decoded code point, not a byte: 0x85 and 0xA0 also occur as continuation bytes inside
// other characters.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Whether the eight bytes at `at` are all ASCII (none has its top bit set).
bool ascii_word_at(std::string_view bytes, std::size_t at) {
  // The caller must make sure that eight bytes remain. The copy works at any alignment, and byte
  // order does not matter because the mask is the same for each byte.
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof(word));
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII, by far the most common, is passed over eight bytes at a time.
    if (pos + 8 <= bytes.size() && ascii_word_at(bytes, pos)) {
      pos += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto n = sequence_length(bytes, pos);
    if (n == 0)
      return false;
    pos += n;
  }
  return true;
}

// `pos` must be below the text's size, since the lead byte is read without a check. Each call
// advances it, so loops over damaged text still end.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  const auto n = sequence_length(text, pos);
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // One-byte characters skip the mask, which for n = 1 would be 0x3F and turn 'a' (0x61) into
  // 0x21.
  char32_t cp = n == 1 ? b0 : (b0 & (0xFF >> (n + 1)));
  for (std::size_t i = 1; i < n; ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += n;
  return cp;
}

// The value's range picks the shortest form: U+20AC falls below 0x10000 and becomes E2 82 AC.
// Surrogates are not filtered here; append_utf16 replaces them before it calls.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::string& out, std::u16string_view units) {
  out.reserve(out.size() + units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // step of `i` then passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto n = sequence_length(bytes, pos);
    if (n == 0) {
      // Only one byte is skipped, so a character cut short yields one U+FFFD per byte: a final E2
      // 82 becomes two of them.
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
    ++pos;
    // Continuation bytes belong to the character just counted, so the slice ends before the next
    // lead byte.
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
      ++pos;
  }
  return text.substr(0, pos);
}

std::string preview(std::string_view text, std::size_t count) {
  const std::string_view kept = first_chars(text, count);
  std::string out(kept);
  if (kept.size() < text.size())
    out += " [\u2026]";
  return out;
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes)
    return text;
  std::size_t end = max_bytes;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut lies inside a
  // character. "aé" (61 C3 A9) cut at 2 backs up to 1 and leaves "a".
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::string_view without_incomplete_tail(std::string_view text) {
  std::size_t lead = text.size();
  int continuation = 0;
  while (lead > 0 && continuation < 3 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++continuation;
  }
  if (lead == 0)
    return text;
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  // `lead` is one past the lead byte. For 61 E2 82 it is 2, E2 announces three bytes but only two
  // are there, so "a" remains.
  const std::size_t length = (first >> 5) == 0x6    ? 2
                             : (first >> 4) == 0xE  ? 3
                             : (first >> 3) == 0x1E ? 4
                                                    : 1;
  return length > 1 && text.size() - (lead - 1) < length ? text.substr(0, lead - 1) : text;
}

bool is_space_char(std::string_view character) {
  std::size_t next = 0;
  return !character.empty() && is_white_space(decode_utf8(character, next)) &&
         next == character.size();
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next)))
      break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t probe = start;
    // The decoded character must end exactly at `end`. In 20 80 the blank ends one byte early, so
    // the stray 80 stops the trimming instead of vanishing with it.
    if (!is_white_space(decode_utf8(text, probe)) || probe != end)
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view spaces = " \t\n\r\f\v";
  const auto begin = text.find_first_not_of(spaces);
  if (begin == std::string_view::npos)
    return {};
  const auto end = text.find_last_not_of(spaces);
  return text.substr(begin, end - begin + 1);
}

bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    decode_utf8(text, pos);
    const bool space = trim_unicode(text.substr(begin, pos - begin)).empty();
    // A word is counted at its first character only, so "a  b" gives 2 however many blanks lie
    // between.
    if (!space && !in_word)
      ++words;
    in_word = !space;
  }
  return words;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The rest is added even when empty, so n separators give n + 1 parts: ",a," gives "", "a",
      // "" and an empty text gives one empty part.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      out += separator;
    out += parts[i];
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern is found at each position without moving `start`, so the loop below would
  // never end.
  if (from.empty())
    return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(from, start);
    if (at == std::string_view::npos) {
      out.append(text.substr(start));
      return out;
    }
    out.append(text.substr(start, at - start));
    out.append(to);
    // The search resumes after the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" to "b" gives "ba".
    start = at + from.size();
  }
}

}  // namespace zept::text
