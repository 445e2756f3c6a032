/*
 * Checks the updater's version ordering by running a table of version pairs through parsing and a
 * strict "is newer" comparison, covering core numbers, pre-release tags and build metadata.
 */
#include "updater/version_order.hpp"

#include <gtest/gtest.h>

namespace zept::updater {
namespace {

TEST(UpdaterVersionOrder, NewerIncludesPreReleaseAndBuildParts) {
  struct Case {
    const char* release;
    const char* current;
    // Strictly newer: equal versions expect false, so a false row alone does not tell "older" from
    // "equal".
    bool newer;
  };
  // Numeric parts must compare as numbers: beta.11 beats beta.2, although as text "11" sorts
  // before "2".
  const Case cases[] = {
      {"0.3.3", "0.3.3", false},
      {"0.3.2", "0.3.3", false},
      {"0.3.4", "0.3.3", true},
      {"0.4.0", "0.3.3", true},
      {"0.3.10", "0.3.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.3.3-beta.1", "0.3.3", false},
      {"0.3.4-beta.1", "0.3.3", true},
      {"0.3.3-beta.11", "0.3.3-beta.2", true},
      {"0.3.3-beta", "0.3.3-alpha.9", true},
      {"0.3.3-alpha.1", "0.3.3-alpha", true},
      {"0.3.3-alpha.beta", "0.3.3-alpha.1", true},
      // Build metadata decides only after everything else.
      {"0.3.3+1", "0.3.3", true},
      {"0.3.3", "0.3.3+1", false},
      {"0.3.3+2", "0.3.3+1", true},
      {"0.3.3+10", "0.3.3+9", true},
      {"0.3.3+010", "0.3.3+10", false},
      {"0.3.3+a", "0.3.3+9", true},
      {"0.3.3+9", "0.3.3+a", false},
      {"0.3.3+b", "0.3.3+a", true},
      {"0.3.3+a.1", "0.3.3+a", true},
      {"0.3.3+a", "0.3.3+a.1", false},
      {"0.3.3+Z", "0.3.3+a", false},
      {"0.3.3+build.1", "0.3.3+build.1", false},
      {"0.3.2+99", "0.3.3", false},
      {"0.3.3-rc.1+5", "0.3.3-rc.1+4", true},
      {"0.3.3-rc.1+5", "0.3.3", false},
  };
  for (const auto& c : cases) {
    // Parse results are dereferenced directly, so each table string must be a valid version.
    // EXPECT_EQ lets later rows run after a mismatch.
    EXPECT_EQ(is_newer(*SemVer::parse(c.release), *SemVer::parse(c.current)), c.newer)
        << c.release << " newer than " << c.current;
  }
}

}  // namespace
}  // namespace zept::updater
