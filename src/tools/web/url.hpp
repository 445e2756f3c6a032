#pragma once

// The URL parser of the page fetch, after the WHATWG URL Standard, for what the fetch needs:
// http and https URLs in full (host percent-decoding, international names to ASCII, every IPv4
// number form, IPv6 with an embedded IPv4 address, ports, paths with dot segments, queries),
// relative references against a base (redirect targets), and the scheme of any other URL, which
// the fetch only refuses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/web/ip_address.hpp"

namespace zept::tools::web {

struct Url {
  // Lower case. For a scheme other than http and https nothing else is filled in.
  std::string scheme;
  std::string username;
  std::string password;
  // As written in the URL: a lower-case ASCII name, dotted decimal, or an IPv6 address in
  // brackets.
  std::string host;
  // Set when the host is an address literal.
  std::optional<IpAddress> ip;
  // Absent when none was given or it is the scheme's default.
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_http() const { return scheme == "http" || scheme == "https"; }
  std::uint16_t effective_port() const;
  // The whole URL in its normalised written form.
  std::string href() const;
  // The same without the fragment, which is never sent.
  std::string request_form() const;
};

// Parses `input`, relative to `base` when it has no scheme of its own. The error text names
// the fault ("relative URL without a base", "empty host", ...).
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace zept::tools::web
