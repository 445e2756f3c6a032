/*
 * Computes a keyed SipHash over bytes that may arrive in pieces; how they are split does not
 * change the result. Bytes are gathered into 64-bit blocks, lowest byte first, and each full block
 * is mixed into the four state words. Finishing works on a copy of the state, so more can be
 * written afterwards.
 */
#include "base/siphash.hpp"

#include <fmt/format.h>

namespace zept::hash {

namespace {

// b must lie between 1 and 63: a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

inline void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                     int finalization_rounds)
    : m_v{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL},
      m_c(compression_rounds),
      m_d(finalization_rounds) {}

void SipHasher::compress(std::uint64_t block) {
  m_v[3] ^= block;
  for (int i = 0; i < m_c; ++i)
    sip_round(m_v);
  m_v[0] ^= block;
}

// Between calls the tail holds 0 to 7 bytes, with unused bits zero, which the OR relies on.
void SipHasher::write_byte(std::uint8_t byte) {
  m_tail |= static_cast<std::uint64_t>(byte) << (8 * m_tail_length);
  ++m_length;
  if (++m_tail_length == 8) {
    compress(m_tail);
    m_tail = 0;
    m_tail_length = 0;
  }
}

void SipHasher::write(std::string_view bytes) {
  std::size_t i = 0;
  // Fill the pending block byte by byte, then take whole blocks at once.
  while (i < bytes.size() && m_tail_length != 0)
    write_byte(static_cast<std::uint8_t>(bytes[i++]));
  // Here either the tail is empty or the input is used up, so whole blocks cannot overtake pending
  // bytes.
  while (bytes.size() - i >= 8) {
    std::uint64_t block = 0;
    for (int b = 0; b < 8; ++b) {
      block |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i + b])) << (8 * b);
    }
    compress(block);
    m_length += 8;
    i += 8;
  }
  while (i < bytes.size())
    write_byte(static_cast<std::uint8_t>(bytes[i++]));
}

std::uint64_t SipHasher::finish() const {
  std::uint64_t v[4] = {m_v[0], m_v[1], m_v[2], m_v[3]};
  // At most 7 bytes are pending, which leaves the top byte free for the length modulo 256: "abc"
  // alone gives 0x0300000000636261.
  const std::uint64_t last = m_tail | ((m_length & 0xFF) << 56);
  v[3] ^= last;
  for (int i = 0; i < m_c; ++i)
    sip_round(v);
  v[0] ^= last;
  v[2] ^= 0xFF;
  for (int i = 0; i < m_d; ++i)
    sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Zero-padded to a fixed width: 255 becomes "00000000000000ff".
std::string hex16(std::uint64_t value) {
  return fmt::format("{:016x}", value);
}

}  // namespace zept::hash
