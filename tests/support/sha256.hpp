#pragma once

// The SHA-256 of bytes in lower-case hexadecimal, for tests that hold large outputs to a digest.

#include <sodium.h>

#include <string>
#include <string_view>

namespace zept::testing_support {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  return sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
}

}  // namespace zept::testing_support
