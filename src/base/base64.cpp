#include "base/base64.hpp"

#include <array>
#include <cstring>

#include "base/text.hpp"

namespace zept::base64 {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What each byte is to the decoder: a value of either alphabet, or one of these marks.
constexpr signed char k_invalid = -1;
constexpr signed char k_space = -2;
constexpr signed char k_pad = -3;
constexpr signed char k_non_ascii = -4;

constexpr std::array<signed char, 256> make_classes() {
  std::array<signed char, 256> classes{};
  for (auto& c : classes)
    c = k_invalid;
  for (int i = 0; i < 26; ++i) {
    classes['A' + i] = static_cast<signed char>(i);
    classes['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i)
    classes['0' + i] = static_cast<signed char>(52 + i);
  classes['+'] = classes['-'] = 62;
  classes['/'] = classes['_'] = 63;
  classes['='] = k_pad;
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '})
    classes[c] = k_space;
  for (int i = 0x80; i < 0x100; ++i)
    classes[i] = k_non_ascii;
  return classes;
}

constexpr std::array<signed char, 256> k_classes = make_classes();

// The two characters of every 12 bits, so that the encoder looks up a pair at a time.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (unsigned n = 0; n < pairs.size(); ++n)
    pairs[n] = {k_alphabet[n >> 6], k_alphabet[n & 63]};
  return pairs;
}

constexpr std::array<std::array<char, 2>, 4096> k_pairs = make_pairs();

}  // namespace

std::string encode(std::string_view bytes) {
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  std::string out;
  // The room is made once and written once: no filling first, no growth.
  out.resize_and_overwrite(size, [&](char* to, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, to += 4) {
      const unsigned n = unsigned{in[i]} << 16 | unsigned{in[i + 1]} << 8 | in[i + 2];
      std::memcpy(to, k_pairs[n >> 12].data(), 2);
      std::memcpy(to + 2, k_pairs[n & 0xFFF].data(), 2);
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
      const unsigned n = unsigned{in[i]} << 16 | (left == 2 ? unsigned{in[i + 1]} << 8 : 0u);
      std::memcpy(to, k_pairs[n >> 12].data(), 2);
      to[2] = left == 2 ? k_alphabet[n >> 6 & 63] : '=';
      to[3] = '=';
    }
    return size;
  });
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned bits = 0;  // bits read but not yet written out
  unsigned held = 0;
  std::size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    const signed char value = k_classes[static_cast<unsigned char>(c)];
    if (value < 0 || c == '-' || c == '_')
      break;
    held = (held << 6 | static_cast<unsigned>(value)) & 0xFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(held >> bits & 0xFF);
    }
  }
  // One character left over, or bits set that no byte holds: not what an encoder writes.
  if (bits > 4 || (held & ((1u << bits) - 1)) != 0)
    return std::nullopt;
  for (unsigned pad = bits / 2; pad > 0; --pad, ++pos) {
    if (pos >= text.size() || text[pos] != '=')
      return std::nullopt;
  }
  if (pos != text.size())
    return std::nullopt;
  return out;
}

std::optional<std::string> decode_lenient(std::string_view text) {
  // The values of the characters that count, with -1 for "="; white space of any kind goes.
  std::string values;
  values.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const signed char kind = k_classes[static_cast<unsigned char>(text[pos])];
    if (kind >= 0) {
      values += static_cast<char>(kind);
      ++pos;
    } else if (kind == k_pad) {
      values += static_cast<char>(-1);
      ++pos;
    } else if (kind == k_space) {
      ++pos;
    } else if (kind == k_non_ascii) {
      if (!text::is_white_space(text::decode_utf8(text, pos)))
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // Groups of four characters; a group closed early by "=" or by the end still spans four.
  std::string out;
  out.reserve(values.size() / 4 * 3 + 3);
  const auto pad = static_cast<char>(-1);
  for (std::size_t i = 0; i < values.size(); i += 4) {
    const std::string_view group = std::string_view(values).substr(i, 4);
    if (group[0] == pad || group.size() == 1)
      break;
    if (group[1] == pad)
      return std::nullopt;
    const int a = group[0], b = group[1];
    out += static_cast<char>(a << 2 | b >> 4);
    if (group.size() < 3 || group[2] == pad)
      continue;
    const int c = group[2];
    out += static_cast<char>((b & 15) << 4 | c >> 2);
    if (group.size() < 4 || group[3] == pad)
      continue;
    out += static_cast<char>((c & 3) << 6 | group[3]);
  }
  return out;
}

}  // namespace zept::base64
