/*
 * Settles a comparison by the SemVer order and, only on a tie, by the dot-separated build parts.
 */
#include "updater/version_order.hpp"

#include <string>
#include <vector>

#include "base/text.hpp"

namespace zept::updater {

namespace {

std::vector<std::string> build_identifiers(const std::string& build) {
  std::vector<std::string> out;
  // An empty build part yields no identifiers at all, rather than one empty identifier.
  if (build.empty())
    return out;
  for (auto part : text::split(build, '.'))
    out.emplace_back(part);
  return out;
}

}  // namespace

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a <=> b; c != 0)
    return c;
  return compare_identifiers(build_identifiers(a.build), build_identifiers(b.build));
}

}  // namespace zept::updater
