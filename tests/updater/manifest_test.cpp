/*
 * Checks how the JSON text of a release manifest is read and how its publication time is printed.
 * summary() flattens what read_release_manifest returns, or its error, into one line, so the first
 * test is a table of bodies and expected lines. The second test sends its dates through the same
 * reader and compares the printed time alone.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace zept::updater {
namespace {

// The manifest as one line of text, or its reading failure.
std::string summary(std::string_view body) {
  auto read = read_release_manifest(body);
  if (!read)
    return "error: " + read.error().text();
  // A dash stands for an absent optional value, so a missing note can be told from an empty one.
  std::string out = read->version.to_string();
  out += " notes=" + read->notes.value_or("-");
  out += " date=" + (read->pub_date ? display_release_time(*read->pub_date) : std::string("-"));
  for (const auto& [key, entry] : read->platforms) {
    out += " " + key + "=" + entry.url + "|" + entry.signature;
  }
  return out;
}

TEST(UpdaterManifest, ReadsTheKnownKeysAndIgnoresOthers) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // The rules behind the cases: "version" wins over "name", which serves when it is missing; a url
  // and signature at the top level become the linux-x86_64 entry; entries for other platforms are
  // dropped unread, so the windows one without a signature is no error. A "platforms" object
  // without linux-x86_64 still reads well and gives no entry.
  const Case cases[] = {
      {R"({"version":"0.4.0","notes":"Fixes","pub_date":"2025-06-01T09:05:03.120Z",
           "platforms":{"linux-x86_64":{"url":"https://u/p","signature":"sig"},
                        "windows-x86_64":{"url":"https://u/w"}},"extra":[1]})",
       "0.4.0 notes=Fixes date=2025-06-01 9:05:03.12 +00:00:00 linux-x86_64=https://u/p|sig"},
      {R"({"name":"0.4.0-beta.1+7","url":"https://u/p","signature":"s"})",
       "0.4.0-beta.1+7 notes=- date=- linux-x86_64=https://u/p|s"},
      {R"({"version":"0.4.0","name":"9.9.9","notes":null,"url":"https://u/p","signature":"s"})",
       "0.4.0 notes=- date=- linux-x86_64=https://u/p|s"},
      {R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"x","signature":"y"}}})",
       "0.4.0 notes=- date=-"},
      {R"({"version":"0.4.0","signature":"s"})",
       "error: the `url` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"https://u/p"})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://u/p"}}})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"notes":"x","url":"u","signature":"s"})",
       "error: the `version` field was not set on the updater response"},
      {R"({"version":"v0.4.0","url":"u","signature":"s"})",
       "error: the `version` of the updater response is not a semantic version: v0.4.0"},
      {R"({"version":"0.4.0","notes":5,"url":"u","signature":"s"})",
       "error: the `notes` field of the updater response is not a string"},
      {R"({"version":"0.4.0","pub_date":"2025-06-01","url":"u","signature":"s"})",
       "error: the `pub_date` of the updater response is not an RFC 3339 date-time: 2025-06-01"},
      {R"([1,2])", "error: the updater response is not a JSON object"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(summary(c.body), c.expected) << c.body;
  EXPECT_TRUE(summary("{not json").starts_with("error: ")) << summary("{not json");
}

TEST(UpdaterManifest, ShowsTheReleaseTimeInTheOffsetItWasGivenWith) {
  struct Case {
    const char* pub_date;
    const char* shown;
  };
  // The time is not converted to UTC. The hour loses its leading zero (09 becomes 9), the fraction
  // loses trailing zeros but keeps one digit (.120 becomes .12, none becomes .0), and the offset
  // is shown with seconds. A small z is taken as UTC too.
  const Case cases[] = {
      {"2025-06-01T09:05:03.120Z", "2025-06-01 9:05:03.12 +00:00:00"},
      {"2025-06-01T12:00:00+02:00", "2025-06-01 12:00:00.0 +02:00:00"},
      {"2025-06-01T00:30:00-05:30", "2025-06-01 0:30:00.0 -05:30:00"},
      {"2025-12-31T23:59:59.000000001+00:00", "2025-12-31 23:59:59.000000001 +00:00:00"},
      {"1999-01-02T03:04:05.5z", "1999-01-02 3:04:05.5 +00:00:00"},
  };
  for (const auto& c : cases) {
    // The date goes in as the last member, and the text appended after it closes the string and
    // the object.
    std::string body = std::string(R"({"version":"1.0.0","url":"u","signature":"s","pub_date":")") +
                       c.pub_date + "\"}";
    auto read = read_release_manifest(body);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(read->pub_date);
    EXPECT_EQ(display_release_time(*read->pub_date), c.shown) << c.pub_date;
  }
}

}  // namespace
}  // namespace zept::updater
