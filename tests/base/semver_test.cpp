/*
 * Checks that SemVer splits a version into its parts and writes it back unchanged, refuses
 * malformed texts, and orders versions by precedence.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace zept {
namespace {

TEST(SemVer, ParsesValidVersionsAndRefusesOthers) {
  auto v = SemVer::parse("1.2.3-beta.11+build.5");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"beta", "11"}));
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(v->to_string(), "1.2.3-beta.11+build.5");
  // The last text has 2^64 as its major number, one more than 64 bits can hold. "01.2.3" and
  // "1.2.3-01" fail on leading zeros.
  for (auto bad : {"", "1", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3",
                   "1.2.3.4", "1.2.x", "1.2.3-a..b", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Numeric parts compare as numbers: "beta.2" comes before "beta.11", which plain text order
  // would reverse.
  const char* ascending[] = {"0.3.2",      "0.3.3-alpha",  "0.3.3-alpha.1", "0.3.3-alpha.beta",
                             "0.3.3-beta", "0.3.3-beta.2", "0.3.3-beta.11", "0.3.3-rc.1",
                             "0.3.3",      "0.3.10",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  // Build metadata takes no part in equality.
  EXPECT_EQ(*SemVer::parse("0.3.3+a"), *SemVer::parse("0.3.3+b"));
}

}  // namespace
}  // namespace zept
