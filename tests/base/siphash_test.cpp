/*
 * Checks the hasher against known values, then checks that splitting a message between writes does
 * not change its hash, while splitting it between texts does.
 */
#include "base/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zept::hash {
namespace {

std::string bytes_up_to(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out.push_back(static_cast<char>(i));
  return out;
}

// The published SipHash-2-4 values with the key 00 01 ... 0f over the messages 00 01 ... (n-1).
TEST(SipHash, MatchesThePublishedSipHash24Values) {
  // The key bytes 00 to 07 read as a little-endian number, so byte 00 ends up lowest.
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  // Length 15 covers one full eight-byte word and the longest possible tail, seven bytes.
  const struct {
    int length;
    std::uint64_t expected;
  } cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    SipHasher whole(k0, k1, 2, 4);
    whole.write(bytes_up_to(c.length));
    EXPECT_EQ(whole.finish(), c.expected) << c.length;
  }
}

TEST(SipHash, PiecesHashLikeTheWholeMessage) {
  const std::string message = "the quick brown fox jumps over the lazy dog";
  SipHasher whole = sip13();
  whole.write(message);
  // Both ends are included, so an empty first or last piece is tried too. `whole` is finished once
  // per cut and must give the same value each time.
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    SipHasher pieces = sip13();
    pieces.write(message.substr(0, cut));
    pieces.write(message.substr(cut));
    EXPECT_EQ(pieces.finish(), whole.finish()) << cut;
  }
  // Both hashers receive the letters "abc"; they differ only if write_text also marks where each
  // text ends.
  SipHasher a = sip13();
  write_text(a, "ab");
  write_text(a, "c");
  SipHasher b = sip13();
  write_text(b, "a");
  write_text(b, "bc");
  EXPECT_NE(a.finish(), b.finish());
  EXPECT_EQ(hex16(0x1f), "000000000000001f");
}

}  // namespace
}  // namespace zept::hash
