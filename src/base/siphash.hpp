#pragma once

// SipHash-1-3 with both keys zero: the one short hash of the system (document fingerprints,
// response cache keys, plan file names). Bytes are fed as a stream, so feeding "ab" then "c" gives
// the hash of "abc".

#include <cstdint>
#include <string>
#include <string_view>

namespace zept::hash {

class SipHasher13 {
 public:
  void write(std::string_view bytes);
  void write_u8(std::uint8_t value);
  // Integers are fed as their little-endian bytes.
  void write_u64(std::uint64_t value);
  void write_u128(std::uint64_t low, std::uint64_t high);
  // A text is its UTF-8 bytes followed by the byte 0xFF, so that "ab","c" and "a","bc" differ.
  void write_text(std::string_view text);

  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t m_v0 = 0x736f6d6570736575ULL;
  std::uint64_t m_v1 = 0x646f72616e646f6dULL;
  std::uint64_t m_v2 = 0x6c7967656e657261ULL;
  std::uint64_t m_v3 = 0x7465646279746573ULL;
  std::uint64_t m_tail = 0;        // bytes not yet forming a whole 8-byte block
  unsigned m_tail_length = 0;
  std::uint64_t m_length = 0;      // every byte fed so far
};

// The 64-bit hash as 16 lower-case hexadecimal digits, leading zeros kept.
std::string to_hex16(std::uint64_t value);

}  // namespace zept::hash
