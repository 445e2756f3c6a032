#pragma once

// SipHash over bytes fed in pieces. The run's fingerprints and short hashes use SipHash-1-3 with
// both keys zero; the rounds are parameters so that the routine can be checked against the
// published SipHash-2-4 values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zept::hash {

class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int finalization_rounds);

  // Appends bytes to the message; feeding "ab" then "c" gives the hash of "abc".
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // The hash of everything written so far; the hasher may be written to again afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t m_v[4];
  std::uint64_t m_tail = 0;  // bytes not yet forming a whole 8-byte block, little-endian
  std::size_t m_tail_length = 0;
  std::uint64_t m_length = 0;
  int m_c;
  int m_d;
};

// SipHash-1-3 with both keys zero: the hasher of every fingerprint of this system.
inline SipHasher sip13() {
  return SipHasher(0, 0, 1, 3);
}

// Feeds one text as its UTF-8 bytes followed by the byte 0xFF, so that neighbouring texts cannot
// run into each other ("ab","c" and "a","bc" hash apart).
inline void write_text(SipHasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);
}

// 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t value);

}  // namespace zept::hash
