/*
 * Turns the update endpoint's JSON into a `ReleaseManifest` and formats its release time for
 * display. `read_release_manifest` goes through the fields in a fixed order and returns at the
 * first fault, so a text with several faults reports only the earliest. The small readers above it
 * separate a missing field from one of the wrong type, which lets optional and required fields
 * share one path. The written UTC offset is kept beside the instant because `display_release_time`
 * needs it to show the time as it was published.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace zept::updater {

namespace {

// Has three outcomes: a missing key or an explicit null is an empty optional, a string is its
// value, and any other type is an error. Callers can thus fall back on absence without hiding a
// malformed field.
Result<std::optional<std::string>> optional_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(AppError::plain(
        fmt::format("the `{}` field of the updater response is not a string", key)));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json::Value& object, const char* key) {
  auto value = ZEPT_TRY(optional_text(object, key));
  if (!value) {
    return fail(
        AppError::plain(fmt::format("the `{}` field was not set on the updater response", key)));
  }
  return std::move(*value);
}

// The URL is read first, so an entry lacking both fields is reported by its `url`.
Result<PlatformEntry> read_entry(const json::Value& object) {
  PlatformEntry entry;
  entry.url = ZEPT_TRY(required_text(object, "url"));
  entry.signature = ZEPT_TRY(required_text(object, "signature"));
  return entry;
}

// The offset written at the end of a date-time that has already read as RFC 3339 with one.
std::int32_t offset_of(std::string_view text) {
  // The text must not be empty, and without a final Z it needs at least six characters; the caller
  // ensures this by parsing the date first.
  const char last = text.back();
  if (last == 'Z' || last == 'z')
    return 0;
  auto tail = text.substr(text.size() - 6);  // "+HH:MM"
  const int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
  const int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
  // The sign covers hours and minutes together: "+05:30" gives 19800 and "-05:30" gives -19800.
  return (tail[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(std::string_view body) {
  auto parsed = json::parse_text(body);
  if (!parsed)
    return fail(AppError::plain(parsed.error().text()));
  const json::Value& root = *parsed;
  if (!root.is_object()) {
    return fail(AppError::plain("the updater response is not a JSON object"));
  }

  ReleaseManifest manifest;
  // `name` is tried only when `version` is missing or null. A `version` of the wrong type fails at
  // once, even beside a usable `name`.
  auto version_text = ZEPT_TRY(optional_text(root, "version"));
  if (!version_text)
    version_text = ZEPT_TRY(optional_text(root, "name"));
  if (!version_text) {
    return fail(AppError::plain("the `version` field was not set on the updater response"));
  }
  auto version = SemVer::parse(*version_text);
  if (!version) {
    return fail(AppError::plain(fmt::format(
        "the `version` of the updater response is not a semantic version: {}", *version_text)));
  }
  manifest.version = std::move(*version);
  manifest.notes = ZEPT_TRY(optional_text(root, "notes"));

  if (auto date = ZEPT_TRY(optional_text(root, "pub_date"))) {
    auto instant = time::parse_rfc3339(*date, time::Offset::Required);
    if (!instant) {
      return fail(AppError::plain(fmt::format(
          "the `pub_date` of the updater response is not an RFC 3339 date-time: {}", *date)));
    }
    // The offset is read from the text again, since it is stored apart from the instant.
    manifest.pub_date = ReleaseTime{*instant, offset_of(*date)};
  }

  // With a `platforms` object that lacks our key the reading still succeeds and the map stays
  // empty, so callers must look the key up. The top-level fields are read only when `platforms` is
  // missing or null.
  auto platforms = root.find("platforms");
  if (platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return fail(
          AppError::plain("the `platforms` field of the updater response is not an object"));
    }
    // Only our own entry is read: entries of other platforms are of no use here, and a fault in
    // one of them must not keep this platform from its update.
    if (auto ours = platforms->find(k_platform_key); ours != platforms->end()) {
      if (!ours->is_object()) {
        return fail(AppError::plain(fmt::format(
            "the `{}` entry of the updater response is not an object", k_platform_key)));
      }
      manifest.platforms.emplace(std::string(k_platform_key), ZEPT_TRY(read_entry(*ours)));
    }
  } else {
    manifest.platforms.emplace(std::string(k_platform_key), ZEPT_TRY(read_entry(root)));
  }
  return manifest;
}

std::string display_release_time(const ReleaseTime& time) {
  using namespace std::chrono;
  // Shifting the instant by its offset lets the calendar types below yield local fields: 23:30 UTC
  // with 19800 shows as 5:00 on the next day.
  const auto local = time.instant + seconds{time.offset_seconds};
  // Rounding down, not towards zero, keeps the time of day non-negative for instants before 1970.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{local - day};
  // Padding to nine digits keeps leading zeros: 120 ms is "120000000" and trims to "12", while 5
  // ms trims to "005". A whole second ends as "0".
  std::string fraction = fmt::format("{:09}", hms.subseconds().count());
  while (fraction.size() > 1 && fraction.back() == '0')
    fraction.pop_back();
  // The sign is printed separately, so the divisions work on the magnitude: 19800 gives 5 hours,
  // 330 % 60 = 30 minutes and 0 seconds.
  const std::int32_t offset = time.offset_seconds < 0 ? -time.offset_seconds : time.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}",
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count(), fraction, time.offset_seconds < 0 ? '-' : '+',
                     offset / 3600, offset / 60 % 60, offset % 60);
}

}  // namespace zept::updater
