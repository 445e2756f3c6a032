/*
 * Stores IPv4 and IPv6 addresses in one byte array in network order, prints them, and decides
 * which ones count as blocked. IPv4 uses the first four bytes and IPv6 all sixteen, with is_v6
 * telling how to read them. The decision rests on one table of IPv4 ranges; IPv6 forms that embed
 * an IPv4 address are judged by that address, and the other IPv6 ranges are tested by their
 * leading bits.
 */
#include "tools/web/ip_address.hpp"

#include <fmt/format.h>
#include <netinet/in.h>

#include <cstring>

namespace zept::tools::web {

namespace {

bool in_v4_range(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

constexpr std::uint32_t octets(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

bool is_blocked_v4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int prefix;
  };
  static constexpr Range k_ranges[] = {
      {octets(0, 0, 0, 0), 8},    {octets(10, 0, 0, 0), 8},     {octets(100, 64, 0, 0), 10},
      {octets(127, 0, 0, 0), 8},  {octets(169, 254, 0, 0), 16}, {octets(172, 16, 0, 0), 12},
      {octets(192, 0, 0, 0), 24}, {octets(192, 168, 0, 0), 16}, {octets(198, 18, 0, 0), 15},
      {octets(224, 0, 0, 0), 4},  {octets(240, 0, 0, 0), 4},
  };
  for (const auto& range : k_ranges) {
    if (in_v4_range(a, range.network, range.prefix))
      return true;
  }
  return false;
}

std::uint32_t v4_at(const std::array<std::uint8_t, 16>& bytes, std::size_t offset) {
  // Widened before the shift, because a plain byte would promote to signed int and 0xff << 24
  // would reach the sign bit.
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

// The range is half open: bytes[to] itself is not examined.
bool all_zero(const std::array<std::uint8_t, 16>& bytes, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (bytes[i] != 0)
      return false;
  }
  return true;
}

}  // namespace

IpAddress IpAddress::v4(std::uint32_t value) {
  IpAddress address;
  address.bytes[0] = static_cast<std::uint8_t>(value >> 24);
  address.bytes[1] = static_cast<std::uint8_t>(value >> 16);
  address.bytes[2] = static_cast<std::uint8_t>(value >> 8);
  address.bytes[3] = static_cast<std::uint8_t>(value);
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint16_t, 8>& pieces) {
  IpAddress address;
  address.is_v6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
  }
  return address;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address) {
  if (address == nullptr)
    return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    // Copied out instead of cast, which avoids alignment and aliasing trouble. The caller must
    // provide storage as large as the structure of the stated family.
    std::memcpy(&in, address, sizeof in);
    return v4(ntohl(in.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    IpAddress result;
    result.is_v6 = true;
    // The bytes are already in network order, so they are copied without swapping.
    std::memcpy(result.bytes.data(), &in6.sin6_addr, 16);
    return result;
  }
  return std::nullopt;
}

std::uint32_t IpAddress::v4_value() const {
  return v4_at(bytes, 0);
}

std::string IpAddress::to_string() const {
  if (!is_v6) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  std::array<std::uint16_t, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) {
    pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 means a single zero piece is never shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0)
      ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The piece before the run has already written its colon, so one more completes "::"; only a
      // run at the very start needs both. For 2001:db8::1 the run begins at index 2 with length 5,
      // and the loop goes on at index 7.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7)
      out += ":";
  }
  return out;
}

bool is_blocked_ip(const IpAddress& address) {
  if (!address.is_v6)
    return is_blocked_v4(address.v4_value());
  const auto& b = address.bytes;
  // IPv4-compatible ::/96 (which holds :: and ::1) and IPv4-mapped ::ffff:0:0/96.
  if (all_zero(b, 0, 12))
    return is_blocked_v4(v4_at(b, 12));
  if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff)
    return is_blocked_v4(v4_at(b, 12));
  // NAT64 64:ff9b::/96.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b, 4, 12)) {
    return is_blocked_v4(v4_at(b, 12));
  }
  // 6to4 2002::/16 carries its IPv4 address in the next 32 bits.
  if (b[0] == 0x20 && b[1] == 0x02)
    return is_blocked_v4(v4_at(b, 2));
  // The mask ignores the lowest bit, so first bytes fc and fd both match.
  if ((b[0] & 0xfe) == 0xfc)
    return true;  // fc00::/7 unique local
  // Only the top two bits of the second byte count, so this matches fe80 to febf and the next test
  // fec0 to feff.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
    return true;  // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0)
    return true;  // fec0::/10 site-local
  if (b[0] == 0xff)
    return true;  // ff00::/8 multicast
  // Whatever matched no test counts as not blocked, so a further range needs its own test above.
  return false;
}

}  // namespace zept::tools::web
