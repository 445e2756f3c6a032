#include "base/siphash.hpp"

#include <bit>

#include <fmt/format.h>

namespace zept::hash {

namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
  m_v3 ^= block;
  round(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= block;
}

void SipHasher13::write(std::string_view bytes) {
  m_length += bytes.size();
  for (char c : bytes) {
    m_tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * m_tail_length);
    if (++m_tail_length == 8) {
      compress(m_tail);
      m_tail = 0;
      m_tail_length = 0;
    }
  }
}

void SipHasher13::write_u8(std::uint8_t value) {
  const char byte = static_cast<char>(value);
  write(std::string_view(&byte, 1));
}

void SipHasher13::write_u64(std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  write(std::string_view(bytes, 8));
}

void SipHasher13::write_u128(std::uint64_t low, std::uint64_t high) {
  write_u64(low);
  write_u64(high);
}

void SipHasher13::write_text(std::string_view text) {
  write(text);
  write_u8(0xFF);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3;
  const std::uint64_t last = ((m_length & 0xFF) << 56) | m_tail;
  v3 ^= last;
  round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string to_hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

}  // namespace zept::hash
