#pragma once

// The release manifest that the update endpoint serves: the release's version, its notes and
// time, and where each platform's signed package lies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "base/time.hpp"

namespace zept::updater {

// The one platform this program is built for.
inline constexpr std::string_view k_platform_key = "linux-x86_64";

// A release time as the manifest gave it: the instant and the offset it was written with.
struct ReleaseTime {
  Timestamp instant;
  std::int32_t offset_seconds = 0;
};

struct PlatformEntry {
  std::string url;
  std::string signature;  // Base64 text of a minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<ReleaseTime> pub_date;
  // Keyed by platform; a manifest that names one package at its top level holds it under our own
  // platform key, since such a server answers for the asking platform alone.
  std::map<std::string, PlatformEntry, std::less<>> platforms;
};

// Reads the manifest's JSON text. Keys other than the known ones are ignored; a known key of the
// wrong type, a version that is no semantic version or a time that is no RFC 3339 date-time fails
// the reading with a text that names the key.
Result<ReleaseManifest> read_release_manifest(std::string_view body);

// The release time for display, in the offset it was given with: "2025-06-01 9:05:03.12 +00:00:00"
// (the hour without a leading zero, the fraction with its trailing zeros removed but at least one
// digit, the offset with its seconds).
std::string display_release_time(const ReleaseTime& time);

}  // namespace zept::updater
