/*
 * Makes random version 4 UUID text from libsodium's random bytes and checks whether a string has
 * the hyphenated 36-character shape.
 */
#include "base/uuid.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdio>

namespace zept::uuid {

std::string v4() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // The high half of this byte becomes the version: 0xAB turns into 0x4B, so the third group
  // starts with "4".
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10: 0xFF turns into 0xBF, so the fourth group starts with 8, 9,
  // a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return out;
}

// Checks the shape alone: upper-case digits pass, and so does a version other than 4.
bool is_uuid(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace zept::uuid
