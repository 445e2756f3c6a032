#pragma once

// Semantic versions ("0.3.3", "1.2.0-beta.1+build.5"): parsing and the precedence order of
// semantic versioning 2.0 (build metadata takes no part in the order).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zept {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;

  // Nothing when the text is not a semantic version (no "v" prefix, no leading zeros, no
  // missing parts).
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;

  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// Orders two lists of dot-separated identifiers the way precedence orders pre-release parts:
// identifier by identifier, numeric ones by value and below alphanumeric ones, alphanumeric ones
// in ASCII order, and a list that is a prefix of the other lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b);

}  // namespace zept
