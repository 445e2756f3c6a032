#pragma once

// Instants and their RFC 3339 text. Everything the program writes carries an offset: "Z" in JSON
// and "+00:00" in database columns. The reader is lenient about the separator and the offset, and
// reads text without an offset (as SQLite's datetime('now') writes it) as UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zept {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace time {

enum class Suffix { Z, PlusZero };

Timestamp now();
std::string format_rfc3339(Timestamp instant, Suffix suffix = Suffix::Z);
// The wall-clock time that the instant shows at that offset from UTC, ending in the offset as
// "+05:30" ("+00:00" for UTC).
std::string format_rfc3339_at_offset(Timestamp instant, std::chrono::seconds offset);
// An offset from UTC as "+05:30" or "-08:00"; with_seconds adds ":SS" when it has seconds.
std::string format_utc_offset(std::chrono::seconds offset, bool with_seconds);
// The database form, ending in "+00:00".
inline std::string format_db(Timestamp instant) {
  return format_rfc3339(instant, Suffix::PlusZero);
}
// Whether the text must name its offset. Stored texts may leave it out (SQLite's datetime('now')
// writes none) and then read as UTC; a date-time in JSON is RFC 3339 and names one.
enum class Offset { Optional, Required };
std::optional<Timestamp> parse_rfc3339(std::string_view text, Offset offset = Offset::Optional);
// Milliseconds since the Unix epoch.
std::int64_t to_unix_millis(Timestamp instant);
Timestamp from_unix_seconds(double seconds);
// Names the system's zone file in TZ when TZ is unset, so that the C library stops checking
// /etc/localtime on every local-time conversion (the archive reader converts one per ZIP entry).
// The zone stays the system's. Call it first thing in main, before any thread starts.
void pin_local_time_zone();

}  // namespace time

namespace json {
template <>
struct Codec<Timestamp> {
  static void write(Writer& w, const Timestamp& v) { w.string(time::format_rfc3339(v)); }
  static ReadResult<Timestamp> read(const Value& v) {
    if (!v.is_string())
      return std::unexpected(invalid_type(v, "an RFC 3339 date-time"));
    auto parsed = time::parse_rfc3339(v.get_ref<const std::string&>(), time::Offset::Required);
    if (!parsed)
      return std::unexpected("invalid date-time: " + v.get<std::string>());
    return *parsed;
  }
};
}  // namespace json

}  // namespace zept
