/*
 * Checks both directions of the RFC 3339 conversion. Writing is compared with fixed texts; reading
 * is checked by formatting the parsed timestamp again, so the reader's cases rely on the writer
 * being right.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

namespace zept::time {
namespace {

using namespace std::chrono;

// The fraction takes the shortest of the three widths that loses nothing: 250 ms needs three
// digits, 1 µs six and 1 ns nine.
TEST(Rfc3339, WritesFractionOnlyWhenNonZeroInThreeSixOrNineDigits) {
  const Timestamp base = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  EXPECT_EQ(format_rfc3339(base), "2024-03-05T07:08:09Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds{250}), "2024-03-05T07:08:09.250Z");
  EXPECT_EQ(format_rfc3339(base + microseconds{1}), "2024-03-05T07:08:09.000001Z");
  EXPECT_EQ(format_rfc3339(base + nanoseconds{1}), "2024-03-05T07:08:09.000000001Z");
  // The database form spells the zero offset as "+00:00" where the other writes "Z".
  EXPECT_EQ(format_db(base), "2024-03-05T07:08:09+00:00");
}

TEST(Rfc3339, PadsEveryFieldOverTheWholeRangeOfATimestamp) {
  // A timestamp counts nanoseconds in 64 bits: from 1677 to 2262.
  EXPECT_EQ(format_rfc3339(sys_days{year{1678} / 1 / 2} + seconds{1}), "1678-01-02T00:00:01Z");
  EXPECT_EQ(format_rfc3339(sys_days{year{2261} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "2261-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(sys_days{year{1970} / 1 / 1} + milliseconds{999}),
            "1970-01-01T00:00:00.999Z");
  // Before 1970 the count is negative, here -3,599,999,999,995 ns. The seconds must round down to
  // -3600 to leave a fraction of 5 ns; rounding towards zero would give 23:00:01.
  EXPECT_EQ(format_rfc3339(sys_days{year{1969} / 12 / 31} + hours{23} + nanoseconds{5}),
            "1969-12-31T23:00:00.000000005Z");
}

struct ParseCase {
  const char* text;
  const char* utc;  // nullptr: refused
};

class Rfc3339Reader : public testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339Reader, ReadsAnyOffsetAndOffsetLessTextAsUtc) {
  auto parsed = parse_rfc3339(GetParam().text);
  if (GetParam().utc == nullptr) {
    EXPECT_FALSE(parsed) << GetParam().text;
  } else {
    // ASSERT leaves the test on failure, so the next line never dereferences an empty result.
    ASSERT_TRUE(parsed) << GetParam().text;
    EXPECT_EQ(format_rfc3339(*parsed), GetParam().utc);
  }
}

// A positive offset is subtracted, 07:08:09+02:00 giving 05:08:09, and a negative one added, so
// 23:30-01:30 lands at 01:00 on the next day. An impossible date, an offset without a colon and
// trailing text are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339Reader,
    testing::Values(ParseCase{"2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
                    ParseCase{"2024-03-05t07:08:09z", "2024-03-05T07:08:09Z"},
                    ParseCase{"2024-03-05 07:08:09", "2024-03-05T07:08:09Z"},
                    ParseCase{"2024-03-05 07:08:09.5", "2024-03-05T07:08:09.500Z"},
                    ParseCase{"2024-03-05T07:08:09+02:00", "2024-03-05T05:08:09Z"},
                    ParseCase{"2024-03-05T23:30:00-01:30", "2024-03-06T01:00:00Z"},
                    ParseCase{"2024-03-05T07:08:09.123456789+00:00",
                              "2024-03-05T07:08:09.123456789Z"},
                    ParseCase{"2024-02-30T07:08:09Z", nullptr}, ParseCase{"yesterday", nullptr},
                    ParseCase{"2024-03-05T07:08:09+0200", nullptr},
                    ParseCase{"2024-03-05T07:08:09Zjunk", nullptr}, ParseCase{"", nullptr}));

}  // namespace
}  // namespace zept::time
