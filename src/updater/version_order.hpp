#pragma once

// Which release counts as newer than the running program. Precedence leaves build metadata out,
// but a rebuilt release ("0.3.3+1") must still reach installations of "0.3.3", so the build part
// decides after everything else: none is lower than any, and two build parts are ordered
// identifier by identifier as pre-release parts are.

#include <compare>

#include "base/semver.hpp"

namespace zept::updater {

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& release, const SemVer& current) {
  return compare_versions(release, current) > 0;
}

}  // namespace zept::updater
