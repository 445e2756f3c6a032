/*
 * Turns URL text into a Url with normalised parts. parse_url strips the text and picks the way by
 * scheme: parse_authority for a URL with a host of its own, parse_relative for a reference that
 * borrows from the base, which returns to parse_authority when the reference names a host. Both
 * use parse_rest and parse_path for what follows the host. A host outside brackets goes through
 * percent-decoding, conversion to ASCII, the character check and the IPv4 test in that order,
 * since a step can bring out what a later one looks for. Calls share no state.
 */
#include "tools/web/url.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "base/text.hpp"

namespace zept::tools::web {

namespace {

// A URL the model or a page gave that cannot be read: a validation failure naming the fault.
std::unexpected<AppError> refused(std::string fault) {
  return fail(AppError::validation(std::move(fault)));
}

// Hands on the error of an inner parser unchanged where the result types differ, as when
// parse_host reports a failure of parse_ipv4.
std::unexpected<AppError> refused(AppError error) {
  return fail(std::move(error));
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that passed is_ascii_hex. Setting bit 0x20 folds upper case to lower: 'A'
// (0x41) becomes 'a' (0x61) and gives 10.
int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// --- Percent-encoding ----------------------------------------------------------------------

enum class EncodeSet { Fragment, Query, Path, Userinfo };

// Controls and bytes above 0x7e are encoded in every set, so each byte of a non-ASCII UTF-8
// character gets its own escape. "%" is in none of the sets: an escape already in the input stays,
// and "%20" does not become "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e)
    return true;
  auto in = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::Fragment:
      return in(" \"<>`");
    case EncodeSet::Query:
      return in(" \"#<>'");
    case EncodeSet::Path:
      return in(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// The bytes of the (UTF-8) text, with those of the set written as "%XX".
std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (needs_encoding(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A "%" without two hex digits after it is kept as it stands. There is one pass only: "%2541"
// gives "%41", not "A". The result need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// --- IPv4 ----------------------------------------------------------------------------------

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, but a bare "0x" is: no digits are left after the prefix and the
  // value stays 0.
  if (part.empty())
    return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    if (radix != 16 && is_ascii_digit(c) && c - '0' < radix)
      digit = c - '0';
    if (digit < 0)
      return std::nullopt;
    // Past 2^32 the value is out of range whatever follows; stop growing it.
    if (value <= (std::uint64_t{1} << 33))
      value = value * radix + digit;
  }
  // Not limited to a byte here, because the limit depends on the position of the part; parse_ipv4
  // applies it.
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
    return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return refused("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number)
      return refused("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return refused("invalid IPv4 address");
  }
  // With n parts the last covers 5 - n bytes: it must be below 2^32 when alone and below 256 as
  // the fourth. The limit 2^32 itself needs the 64-bit type.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit)
    return refused("invalid IPv4 address");
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    value += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(value);
}

// --- IPv6 ----------------------------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // `piece` is the index of the next 16-bit group to fill, `p` the reading position, and
  // `compress` the index where the groups after "::" begin. Groups are filled from the left and
  // moved to the right end once their number is known.
  const auto failure = refused("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  const auto end = input.size();
  // A leading colon is valid only as half of "::". Both are consumed here, because inside the loop
  // a colon at the start of a group is taken for the second half.
  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return failure;
    p += 2;
    compress = ++piece;
  }
  while (p < end) {
    if (piece == 8)
      return failure;
    // The colon after the previous group is already consumed, so another one completes "::". A
    // second "::" would leave the number of zeros in each undecided, so it fails. The extra index
    // makes "::" stand for at least one zero group.
    if (input[p] == ':') {
      if (compress)
        return failure;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < end && is_ascii_hex(input[p])) {
      value = value * 16 + hex_value(input[p]);
      ++p;
      ++length;
    }
    if (p < end && input[p] == '.') {
      if (length == 0)
        return failure;
      // The loop above read the first decimal number as hexadecimal; go back and read it again as
      // decimal.
      p -= length;
      // The IPv4 tail fills two groups, so it can start at index 6 at the latest.
      if (piece > 6)
        return failure;
      int numbers_seen = 0;
      while (p < end) {
        std::optional<unsigned> v4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure;
          }
        }
        if (p >= end || !is_ascii_digit(input[p]))
          return failure;
        while (p < end && is_ascii_digit(input[p])) {
          unsigned number = input[p] - '0';
          // A digit after a leading 0 fails, so the octal forms that parse_ipv4 takes do not exist
          // inside IPv6.
          if (!v4_piece) {
            v4_piece = number;
          } else if (*v4_piece == 0) {
            return failure;
          } else {
            *v4_piece = *v4_piece * 10 + number;
          }
          if (*v4_piece > 255)
            return failure;
          ++p;
        }
        // Two numbers share a group, high byte first: 1 and then 2 give 1 * 256 + 2 = 0x0102. Only
        // the second and fourth number complete a group.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return failure;
      break;
    }
    if (p < end && input[p] == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails here, while "1::" goes on to the
      // compression branch.
      if (p >= end)
        return failure;
    } else if (p < end) {
      return failure;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swaps the groups after "::" to the end, last one first, leaving zeros in their place. For
    // "::1", compress is 1 and piece is 2, so a single swap moves address[1] to address[7].
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return failure;
  }
  return address;
}

// --- Hosts ---------------------------------------------------------------------------------

bool is_forbidden_domain_char(unsigned char c) {
  // Tested after decoding, so "a%2Fb" arrives as "a/b". If it passed, the written URL would end
  // its host at that slash.
  if (c <= 0x20 || c == 0x7f)
    return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && text::to_lower_ascii(label.substr(0, 4)) == "xn--";
}

// UTS #46 ToASCII, non-transitional, without the strict checks, as the URL Standard asks.
Result<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A label with "xn--" sends even an all-ASCII name through libidn2, since its Punycode has to be
  // checked; other ASCII names are only lower-cased.
  bool has_ace_label = false;
  for (auto label : text::split(domain, '.'))
    has_ace_label = has_ace_label || starts_with_ace_prefix(label);
  if (ascii && !has_ace_label)
    return text::to_lower_ascii(domain);
  // The decoded bytes are read as UTF-8; a host that is not is no domain.
  if (!text::is_valid_utf8(domain))
    return refused("invalid international domain name");
  char* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                reinterpret_cast<std::uint8_t**>(&output), IDN2_NONTRANSITIONAL);
  // Takes ownership before the result code is examined, so the buffer is freed on the failure
  // returns too.
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr)
    return refused("invalid international domain name");
  std::string result = text::to_lower_ascii(output);
  if (result.empty())
    return refused("invalid international domain name");
  return result;
}

// `text` is the host as written into the URL. For an address literal it is rebuilt from `ip`, so
// different spellings of one address end up the same.
struct Host {
  std::string text;
  std::optional<IpAddress> ip;
};

Result<Host> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return refused("invalid IPv6 address");
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces)
      return refused(pieces.error());
    auto ip = IpAddress::v6(*pieces);
    return Host{"[" + ip.to_string() + "]", ip};
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii)
    return refused(ascii.error());
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_char(c))
      return refused("invalid domain character");
  }
  // There is no way back to a name from here: a host that ends in a number and fails as IPv4 is an
  // error.
  if (ends_in_number(*ascii)) {
    auto value = parse_ipv4(*ascii);
    if (!value)
      return refused(value.error());
    auto ip = IpAddress::v4(*value);
    return Host{ip.to_string(), ip};
  }
  return Host{std::move(*ascii), std::nullopt};
}

// --- The URL -------------------------------------------------------------------------------

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// Segments arrive percent-encoded, which leaves both "." and "%2e" untouched, so the escaped
// spelling has to be matched as well.
bool is_single_dot(std::string_view segment) {
  return segment == "." || text::to_lower_ascii(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
  const std::string lower = text::to_lower_ascii(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Adds the segments of `input` (the path up to its query or fragment) to `path`, resolving dot
// segments.
void parse_path(std::string_view input, std::vector<std::string>& path) {
  // `path` may already hold segments of the base, and ".." removes those too. From an empty path,
  // "a/b/../c" leaves "a" and "c".
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_slash(input[end]))
      ++end;
    const bool at_slash = end < input.size();
    const std::string segment = percent_encode(input.substr(start, end - start), EncodeSet::Path);
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so ".." cannot climb above it.
      if (!path.empty())
        path.pop_back();
      // A final dot segment names a directory; the empty segment keeps its closing slash. "a/b/.."
      // gives "a" and "", written "/a/".
      if (!at_slash)
        path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (!at_slash)
        path.emplace_back();
    } else {
      // Empty segments count: "a//b" stays three segments, and empty input gives one empty
      // segment, written "/".
      path.push_back(segment);
    }
    if (!at_slash)
      break;
    start = end + 1;
  }
}

// The path, query and fragment that follow the host (or stand alone in a relative reference).
void parse_rest(std::string_view rest, Url& url, bool starts_path) {
  // The fragment goes first because it may hold a "?" that must not start a query: "a#b?c" has the
  // fragment "b?c" and no query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), EncodeSet::Query);
    rest = rest.substr(0, question);
  }
  // The written form puts a slash before each segment, so the first slash is dropped; kept, it
  // would add an empty segment in front.
  if (starts_path && !rest.empty() && is_slash(rest.front()))
    rest.remove_prefix(1);
  parse_path(rest, url.path);
}

Result<Url> parse_authority(std::string scheme, std::string_view input) {
  Url url;
  url.scheme = std::move(scheme);
  while (!input.empty() && is_slash(input.front()))
    input.remove_prefix(1);
  const std::size_t end = std::min(input.find_first_of("/\\?#"), input.size());
  std::string_view authority = input.substr(0, end);
  const std::string_view rest = input.substr(end);

  // The last "@" ends the credentials. In "a@b@host" the user name is "a@b", stored as "a%40b",
  // and the host is "host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (authority.empty())
      return refused("invalid credentials");
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
  }

  // The port's ":" is the first one outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      in_brackets = true;
    if (authority[i] == ']')
      in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty())
    return refused("empty host");
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) {
      return refused("invalid port number");
    }
    // A colon with nothing after it, as in "host:", counts as no port.
    if (!port_text.empty()) {
      std::uint64_t port = 0;
      for (char c : port_text) {
        port = port * 10 + (c - '0');
        // Tested after each digit, so a long run of digits is refused before it can overflow;
        // leading zeros are accepted.
        if (port > 65535)
          return refused("invalid port number");
      }
      if (port != default_port(url.scheme))
        url.port = static_cast<std::uint16_t>(port);
    }
  }
  auto host = parse_host(host_text);
  if (!host)
    return refused(host.error());
  url.host = std::move(host->text);
  url.ip = host->ip;
  parse_rest(rest, url, true);
  return url;
}

Result<Url> parse_relative(std::string_view input, const Url& base) {
  // Two slashes start a new authority: only the scheme comes from the base, not its credentials or
  // port.
  if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
    return parse_authority(base.scheme, input);
  }
  // The copy brings along the base's host, address, port and credentials. Its fragment is never
  // inherited, and its query survives only for an empty or fragment-only reference.
  Url url = base;
  url.fragment.reset();
  if (input.empty())
    return url;
  if (is_slash(input.front())) {
    url.path.clear();
    url.query.reset();
    parse_rest(input, url, true);
  } else if (input.front() == '?') {
    url.query.reset();
    parse_rest(input, url, false);
    // With no path in the input, parse_rest still appended an empty segment, so the base's path is
    // put back.
    url.path = base.path;
  } else if (input.front() == '#') {
    url.fragment = percent_encode(input.substr(1), EncodeSet::Fragment);
  } else {
    url.query.reset();
    // The last segment of the base gives way to the reference: "c" against "/a/b" gives "/a/c".
    if (!url.path.empty())
      url.path.pop_back();
    parse_rest(input, url, false);
  }
  return url;
}

}  // namespace

// An absent `port` stands for the default, so code that needs a number asks here.
std::uint16_t Url::effective_port() const {
  return port.value_or(default_port(scheme));
}

// The parts are stored in encoded form and are joined as they are; encoding them again is not
// needed.
std::string Url::request_form() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty())
      out += ":" + password;
    out += "@";
  }
  out += host;
  if (port)
    out += fmt::format(":{}", *port);
  for (const auto& segment : path)
    out += "/" + segment;
  if (query)
    out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = request_form();
  if (fragment)
    out += "#" + *fragment;
  return out;
}

// Success does not mean the URL can be fetched: callers test is_http() before they rely on the
// host. The result owns its strings and keeps no view of `input` or `base`.
Result<Url> parse_url(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and every tab and line break.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
    input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r')
      cleaned.push_back(c);
  }
  std::string_view s = cleaned;

  std::optional<std::string> scheme;
  if (!s.empty() && is_ascii_alpha(s.front())) {
    std::size_t i = 1;
    while (i < s.size() && (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' ||
                            s[i] == '-' || s[i] == '.')) {
      ++i;
    }
    // Whatever precedes the colon is the scheme, even where a host was meant: "localhost:8080"
    // gives the scheme "localhost" and nothing else.
    if (i < s.size() && s[i] == ':') {
      scheme = text::to_lower_ascii(s.substr(0, i));
      s.remove_prefix(i + 1);
    }
  }
  // A base of another scheme has no host or path to lend, so it counts as none.
  const bool base_usable = base != nullptr && base->is_http();
  if (!scheme) {
    if (!base_usable)
      return refused("relative URL without a base");
    return parse_relative(s, *base);
  }
  if (*scheme != "http" && *scheme != "https") {
    Url other;
    other.scheme = *scheme;
    return other;
  }
  if (base_usable && base->scheme == *scheme &&
      !(s.size() >= 2 && is_slash(s[0]) && is_slash(s[1]))) {
    return parse_relative(s, *base);
  }
  return parse_authority(*scheme, s);
}

}  // namespace zept::tools::web
