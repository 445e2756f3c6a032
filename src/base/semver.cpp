/*
 * Turns version text into its parts, writes it back, and ranks versions by precedence. Parsing
 * peels the text from its end: the build at the first "+", then the pre-release at the first "-",
 * and what is left must be three numbers. One bad piece refuses the whole text. Comparison goes
 * number by number and reaches the pre-release identifiers only when all three numbers are equal.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zept {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// A lone "0" passes but "01" does not. A number too large for 64 bits, such as
// 18446744073709551616, is refused by from_chars, not wrapped.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// The zero rule concerns all-digit identifiers only: "007" passes as build but not as pre-release,
// while "0a7" passes as both.
bool valid_identifier(std::string_view s, bool allow_leading_zero) {
  if (s.empty())
    return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok)
      return false;
  }
  return allow_leading_zero || !is_digits(s) || s.size() == 1 || s[0] != '0';
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty part; the
// callers' checks then refuse them. The views point into the caller's text, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build is cut off first because it may hold "-" itself: "1.0.0+a-b" has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (auto id : split_dots(v.build)) {
      if (!valid_identifier(id, true))
        return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  // Later dashes belong to the identifiers: "1.0.0-a-b" has the single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(text.substr(dash + 1))) {
      if (!valid_identifier(id, false))
        return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3)
    return std::nullopt;
  auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
  if (!major || !minor || !patch)
    return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i)
    out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty())
    out += "+" + build;
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0)
    return c;
  if (auto c = minor <=> other.minor; c != 0)
    return c;
  if (auto c = patch <=> other.patch; c != 0)
    return c;
  // A version without a pre-release part ranks above every pre-release of it.
  if (prerelease.empty() || other.prerelease.empty()) {
    // false orders below true, so the side with an empty list is the greater; two empty lists are
    // equal.
    return prerelease.empty() <=> other.prerelease.empty();
  }
  return compare_identifiers(prerelease, other.prerelease);
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    std::string_view x = a[i];
    std::string_view y = b[i];
    bool x_num = is_digits(x), y_num = is_digits(y);
    if (x_num && y_num) {
      // Build identifiers may carry leading zeros; they do not change the value.
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size() - 1));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size() - 1));
      // With leading zeros gone, more digits means a larger value, and equal lengths compare as
      // text. "10" thus ranks above "9", and numbers of any length compare without overflow. An
      // all-zero identifier keeps one digit.
      if (x.size() != y.size())
        return x.size() <=> y.size();
      if (auto c = x.compare(y) <=> 0; c != 0)
        return c;
    } else if (x_num != y_num) {
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace zept
