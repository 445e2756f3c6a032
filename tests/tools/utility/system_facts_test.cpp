/*
 * Checks the clock readings and build facts that two system tools report. Most tests pass a fixed
 * instant to clock_readings and switch the process's time zone through a scoped object, so the
 * expected text is exact on every machine. The tools are then run directly with odd arguments, and
 * finally the built program is started in a shell to prove that the real clock and zone are wired
 * in. The zone is state of the whole process, so each test that changes it must put it back.
 */
#include "tools/utility/system_facts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "support/run_shell.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::tools::utility {
namespace {

using namespace std::chrono;

// Puts the process into a time zone for the life of the object (POSIX rules need no tz database:
// "<+0530>-5:30" is five and a half hours ahead of UTC).
class InTimeZone {
 public:
  explicit InTimeZone(const char* zone) {
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    if (const char* previous = std::getenv("TZ"))
      m_previous = previous;
    setenv("TZ", zone, 1);
    // The C library may keep using the old zone until tzset reads TZ again, so each change of the
    // variable is followed by this call.
    tzset();
  }
  // An unset TZ and an empty one are different settings: unset means the system's own zone, empty
  // means UTC. The variable is therefore removed again if it was not there before.
  ~InTimeZone() {
    if (m_previous) {
      setenv("TZ", m_previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> m_previous;
};

// 2026-03-01T09:15:00Z, a Sunday, plus the given nanoseconds.
Timestamp at(std::int64_t nanos) {
  return Timestamp(seconds(1772356500)) + nanoseconds(nanos);
}

TEST(SystemTime, WritesBothReadingsInRfc3339WithTheLocalOffset) {
  // Fractions take three, six or nine digits, whichever is the shortest that loses nothing:
  // 120,000,000 ns prints as .120 and 123,456,700 ns as .123456700. Milliseconds are cut, not
  // rounded, so the latter gives 123. With 44 minutes and 30 seconds behind UTC, 09:15:00 becomes
  // 08:30:30.
  const struct {
    const char* zone;
    std::int64_t nanos;
    const char* expected;
  } cases[] = {
      {"UTC0", 0,
       R"({"formatted":null,"local":"2026-03-01T09:15:00+00:00","timezoneOffset":"+00:00",)"
       R"("unixTimestamp":1772356500,"unixTimestampMillis":1772356500000,)"
       R"("utc":"2026-03-01T09:15:00+00:00","weekday":"Sunday"})"},
      {"<+0530>-5:30", 120'000'000,
       R"({"formatted":null,"local":"2026-03-01T14:45:00.120+05:30","timezoneOffset":"+05:30",)"
       R"("unixTimestamp":1772356500,"unixTimestampMillis":1772356500120,)"
       R"("utc":"2026-03-01T09:15:00.120+00:00","weekday":"Sunday"})"},
      {"<-08>8", 123'456'000,
       R"({"formatted":null,"local":"2026-03-01T01:15:00.123456-08:00","timezoneOffset":"-08:00",)"
       R"("unixTimestamp":1772356500,"unixTimestampMillis":1772356500123,)"
       R"("utc":"2026-03-01T09:15:00.123456+00:00","weekday":"Sunday"})"},
      {"<+14>-14", 123'456'700,
       R"({"formatted":null,"local":"2026-03-01T23:15:00.123456700+14:00",)"
       R"("timezoneOffset":"+14:00","unixTimestamp":1772356500,)"
       R"("unixTimestampMillis":1772356500123,"utc":"2026-03-01T09:15:00.123456700+00:00",)"
       R"("weekday":"Sunday"})"},
      // An offset with seconds shows them in "timezoneOffset" only; RFC 3339 has no place for them.
      {"<-004430>0:44:30", 0,
       R"({"formatted":null,"local":"2026-03-01T08:30:30-00:44","timezoneOffset":"-00:44:30",)"
       R"("unixTimestamp":1772356500,"unixTimestampMillis":1772356500000,)"
       R"("utc":"2026-03-01T09:15:00+00:00","weekday":"Sunday"})"},
  };
  for (const auto& c : cases) {
    // The object lives for one pass of the loop, so the previous zone is back before the next case
    // sets its own.
    InTimeZone zone(c.zone);
    EXPECT_EQ(json::dump(clock_readings(at(c.nanos), at(c.nanos), nullptr)), c.expected) << c.zone;
  }
  // The weekday is the local one: the same instant is already Monday fourteen hours ahead.
  InTimeZone zone("<+14>-14");
  // Twelve hours on, it is 21:15 on Sunday in UTC and 11:15 on Monday in this zone.
  EXPECT_EQ(clock_readings(at(0) + hours(12), at(0) + hours(12), nullptr)["weekday"], "Monday");
}

TEST(SystemTime, FormatsLikeStrftimeAndKeepsUnknownConversions) {
  InTimeZone zone("<+0530>-5:30");
  // An empty format gives an empty text. %e pads the day with a space, hence the two spaces in
  // "March  1", and %-d drops the padding. %Z prints the offset with a colon, not the zone's
  // abbreviation "+0530". An unknown %Q and a lone % at the end are copied as they stand.
  const struct {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", "2026-03-01 14:45:00"},
      {"", ""},
      {"%A, %B %e", "Sunday, March  1"},
      {"%z %Z", "+0530 +05:30"},
      {"100%% at %H", "100% at 14"},
      {"%Q and %", "%Q and %"},
      {"%-d.%-m.", "1.3."},
      {"%Ey", "26"},
  };
  for (const auto& c : cases) {
    // The format is passed by pointer, where null means that none was asked for, so a named string
    // has to outlive the call.
    const std::string format = c.format;
    EXPECT_EQ(clock_readings(at(0), at(0), &format)["formatted"], c.expected) << c.format;
  }
}

TEST(SystemTime, TakesOnlyATextFormat) {
  const SystemTimeTool tool;
  for (const auto* arguments : {"{}", "null", R"({"format": 5})", R"(["%Y"])"}) {
    auto answer = tool.execute(json::parse_text(arguments).value(), ToolContext{});
    ASSERT_TRUE(answer);
    // A format that is not text is treated as absent: the seven fields are still there and only
    // "formatted" is null.
    EXPECT_EQ(answer->size(), 7u) << arguments;
    EXPECT_TRUE((*answer)["formatted"].is_null()) << arguments;
    // Seconds and milliseconds must come from one reading of the clock; two readings could fall on
    // either side of a full second.
    EXPECT_EQ((*answer)["unixTimestampMillis"].get<std::int64_t>() / 1000,
              (*answer)["unixTimestamp"].get<std::int64_t>());
  }
  auto answer = tool.execute(json::parse_text(R"({"format": ""})").value(), ToolContext{});
  EXPECT_EQ((*answer)["formatted"], "");
}

TEST(SystemInfo, ReportsTheFactsOfThisBuild) {
  const SystemInfoTool tool;
  // The values are fixed text for an x86_64 Linux build, so a new program version has to be
  // entered here too. Unknown arguments change nothing.
  const std::string expected =
      R"({"arch":"x86_64","family":"unix","gccVersion":"12+","isLocalFirst":true,"os":"linux",)"
      R"("zeptVersion":"0.3.3"})";
  for (const auto* arguments : {"{}", R"({"anything": 1})"}) {
    EXPECT_EQ(json::dump(*tool.execute(json::parse_text(arguments).value(), ToolContext{})),
              expected);
  }
}

// The real clock of the program, moved by the time zone database and by a frozen clock.
TEST(SystemTime, ReadsTheRealClockOfTheProgram) {
  testing_support::TempHome home;
  const std::string zept = "ZEPT_CREDENTIAL_STORE=file HOME=" + home.path().string() + " ";
  // Trailing newlines are removed first, then the text after the last remaining newline is parsed.
  // With a single line rfind returns npos, and npos + 1 wraps to 0, which selects the whole line.
  auto last_line = [](const std::string& output) {
    const auto trimmed = output.substr(0, output.find_last_not_of('\n') + 1);
    return json::parse_text(trimmed.substr(trimmed.rfind('\n') + 1)).value();
  };
  // Asia/Kolkata is a name from the time zone database, unlike the rules used above. It has no
  // summer time, so the expected offset does not depend on the day the test runs.
  const auto kolkata = last_line(
      testing_support::run_shell(zept + "TZ=Asia/Kolkata " + ZEPT_BINARY +
                                 R"( tool system_time '{"format":"%Y-%m-%d %H"}' 2>/dev/null)"));
  EXPECT_EQ(kolkata["timezoneOffset"], "+05:30");
  // In this text the first ten characters are the date, the eleventh is the "T", and the next two
  // are the hour, which the comparison below picks out.
  const auto local = kolkata["local"].get<std::string>();
  EXPECT_TRUE(local.ends_with("+05:30")) << local;
  // The formatted hour is the local hour of the same reading.
  EXPECT_EQ(kolkata["formatted"].get<std::string>(),
            local.substr(0, 10) + " " + local.substr(11, 2));

  // TZ=UTC applies to faketime as well, so the given time is read as UTC and matches the instant
  // used in the tables above. Because the clock stands still, even the milliseconds can be
  // compared exactly.
  const auto frozen =
      last_line(testing_support::run_shell(zept + "TZ=UTC faketime -f '2026-03-01 09:15:00' " +
                                           ZEPT_BINARY + " tool system_time '{}' 2>/dev/null"));
  EXPECT_EQ(frozen["utc"], "2026-03-01T09:15:00+00:00");
  EXPECT_EQ(frozen["local"], "2026-03-01T09:15:00+00:00");
  EXPECT_EQ(frozen["unixTimestampMillis"], 1772356500000);
}

}  // namespace
}  // namespace zept::tools::utility
