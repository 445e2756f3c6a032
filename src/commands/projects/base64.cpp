/*
 * Turns bytes into padded Base64 and reads Base64 back from loosely formed text. Encoding packs
 * three bytes into a 24-bit number and cuts it into four 6-bit indexes. Decoding runs in three
 * passes: drop white space, refuse foreign characters, then rebuild bytes group by group. The last
 * pass relies on the first two, since it looks up values without checking them for -1.
 */
#include "commands/projects/base64.hpp"

#include <vector>

#include "base/text.hpp"

namespace zept::commands::projects::exports {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a character of either alphabet, or -1.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+' || c == '-')
    return 62;
  if (c == '/' || c == '_')
    return 63;
  return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // The exact final length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += k_alphabet[n >> 18 & 63];
    out += k_alphabet[n >> 12 & 63];
    out += k_alphabet[n >> 6 & 63];
    out += k_alphabet[n & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // The missing bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, then two pads, so
    // "TQ==".
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2)
      n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += k_alphabet[n >> 18 & 63];
    out += k_alphabet[n >> 12 & 63];
    out += left == 2 ? k_alphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode_base64_lenient(std::string_view text) {
  // White space of any kind goes first; the ASCII kinds are by far the common ones.
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (!text::is_white_space(c))
        compact += static_cast<char>(c);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t code_point = text::decode_utf8(text, pos);
    if (!text::is_white_space(code_point))
      compact.append(text.substr(start, pos - start));
  }

  // The whole text is checked, even what follows an "=" that ends it.
  for (const char c : compact) {
    if (c != '=' && value_of(c) < 0)
      return std::nullopt;
  }
  // Groups of four characters; a group closed early by "=" or by the end still spans four.
  std::string out;
  out.reserve(compact.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < compact.size(); i += 4) {
    const std::string_view group = std::string_view(compact).substr(i, 4);
    // A lone last character carries six bits, too few for a byte, so it is dropped: "TWFuT" gives
    // "Man".
    if (group[0] == '=' || group.size() == 1)
      break;
    if (group[1] == '=')
      return std::nullopt;
    const int a = value_of(group[0]), b = value_of(group[1]);
    out += static_cast<char>(a << 2 | b >> 4);
    // Only this group ends here; the loop goes on, so "TQ==TQ==" gives "MM".
    if (group.size() < 3 || group[2] == '=')
      continue;
    const int c = value_of(group[2]);
    out += static_cast<char>((b & 15) << 4 | c >> 2);
    if (group.size() < 4 || group[3] == '=')
      continue;
    out += static_cast<char>((c & 3) << 6 | value_of(group[3]));
  }
  return out;
}

}  // namespace zept::commands::projects::exports
