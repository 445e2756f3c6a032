#pragma once

// One IPv4 or IPv6 address and the test of whether the page fetch may contact it.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zept::tools::web {

struct IpAddress {
  bool is_v6 = false;
  // IPv4 uses the first four bytes; network order.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4(std::uint32_t value);
  static IpAddress v6(const std::array<std::uint16_t, 8>& pieces);
  // From a socket address of either family; none for any other family.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);
  // Dotted decimal, or IPv6 in its shortest form (lower-case hexadecimal, the first longest run
  // of zero pieces as "::"), without brackets.
  std::string to_string() const;
  std::uint32_t v4_value() const;

  bool operator==(const IpAddress&) const = default;
};

// Whether the address lies in a range that is not the public internet: unspecified, loopback,
// private, shared, link-local, protocol, benchmark, multicast and reserved ranges, and the IPv6
// forms that carry such an IPv4 address (mapped, compatible, NAT64, 6to4).
bool is_blocked_ip(const IpAddress& address);

}  // namespace zept::tools::web
