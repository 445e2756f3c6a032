/*
 * Answers two queries with JSON objects: the current time in several forms, and fixed facts about
 * the build. For the time, two clock readings are taken and passed to clock_readings, which
 * converts the second to local time once and derives the local text, offset, weekday and custom
 * format from it. The custom format is walked one directive at a time, so that strftime only sees
 * conversions from a known list.
 */
#include "tools/utility/system_facts.hpp"

#include <array>
#include <cstring>

#include "tools/schema.hpp"

namespace zept::tools::utility {

namespace {

using namespace std::chrono;

// The conversions of C strftime, which the C library renders.
constexpr std::string_view k_conversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYz%";
// Flags and field widths that the C library on this platform also accepts ("%-d", "%_5H").
constexpr std::string_view k_flags = "_-0^#";

// Indexed by tm_wday, where 0 is Sunday, so the order matters. The names stay English whatever the
// locale.
constexpr std::array<std::string_view, 7> k_weekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::tm local_time_of(Timestamp instant) {
  // Rounding down before the conversion keeps instants before 1970 in the right second: half a
  // second before the epoch becomes -1, not 0.
  const std::time_t seconds = system_clock::to_time_t(
      time_point_cast<system_clock::duration>(floor<std::chrono::seconds>(instant)));
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// strftime returns 0 when the result does not fit the buffer, so a directive with a width above
// 511 adds nothing to the output.
std::string render(const std::string& directive, const std::tm& local) {
  std::array<char, 512> buffer{};
  const std::size_t length = std::strftime(buffer.data(), buffer.size(), directive.c_str(), &local);
  return std::string(buffer.data(), length);
}

}  // namespace

std::string format_local_time(std::string_view format, const std::tm& local) {
  std::string out;
  std::size_t pos = 0;
  while (pos < format.size()) {
    if (format[pos] != '%') {
      out += format[pos++];
      continue;
    }
    // Reads a directive in the order strftime expects: flags, width, an E or O modifier, then the
    // conversion character. In "%_5H" these are "_", "5", none and "H".
    std::size_t end = pos + 1;
    while (end < format.size() && k_flags.find(format[end]) != std::string_view::npos)
      ++end;
    while (end < format.size() && format[end] >= '0' && format[end] <= '9')
      ++end;
    if (end < format.size() && (format[end] == 'E' || format[end] == 'O'))
      ++end;
    // The format ended before a conversion character, so the rest is copied as it stands: "100%"
    // stays "100%".
    if (end >= format.size()) {
      out += format.substr(pos);
      break;
    }
    const std::string directive(format.substr(pos, end + 1 - pos));
    const char conversion = format[end];
    // Must be tested before the known list, which also contains Z. Flags or a width given with it
    // have no effect.
    if (conversion == 'Z') {
      out += time::format_utc_offset(std::chrono::seconds(local.tm_gmtoff), false);
    } else if (k_conversions.find(conversion) != std::string_view::npos) {
      // Rendering one directive at a time applies the buffer limit to each directive and not to
      // the whole text.
      out += render(directive, local);
    } else {
      out += directive;
    }
    pos = end + 1;
  }
  return out;
}

json::Value clock_readings(Timestamp utc_reading, Timestamp local_reading,
                           const std::string* format) {
  const std::tm local = local_time_of(local_reading);
  const std::chrono::seconds offset(local.tm_gmtoff);
  const auto since_epoch = utc_reading.time_since_epoch();
  // Rounding down keeps the remainder for the milliseconds from being negative: 1.5 s before the
  // epoch is -2 s plus 500 ms, giving -1500.
  const auto whole_seconds = floor<std::chrono::seconds>(since_epoch);

  json::Value out = json::Value::object();
  out["formatted"] = format != nullptr ? json::Value(format_local_time(*format, local)) : nullptr;
  out["local"] = time::format_rfc3339_at_offset(local_reading, offset);
  out["timezoneOffset"] = time::format_utc_offset(offset, true);
  out["unixTimestamp"] = static_cast<std::int64_t>(whole_seconds.count());
  out["unixTimestampMillis"] =
      static_cast<std::int64_t>(whole_seconds.count() * 1000 +
                                duration_cast<milliseconds>(since_epoch - whole_seconds).count());
  out["utc"] = time::format_rfc3339(utc_reading, time::Suffix::PlusZero);
  out["weekday"] = k_weekdays.at(static_cast<std::size_t>(local.tm_wday) % k_weekdays.size());
  return out;
}

std::string SystemTimeTool::description() const {
  return "Get current real-time clock timestamps (UTC & local), timezone, weekday, and Unix epoch.";
}

json::Value SystemTimeTool::parameters() const {
  return schema::object(
      {{"format",
        schema::property("string", "Optional strftime format string (e.g. '%Y-%m-%d %H:%M:%S')")}});
}

Result<json::Value> SystemTimeTool::execute(json::Value arguments, const ToolContext&) const {
  std::optional<std::string> format;
  if (arguments.is_object()) {
    if (auto it = arguments.find("format"); it != arguments.end() && it->is_string()) {
      format = it->get<std::string>();
    }
  }
  // The clock is read twice, so the UTC and the local keys can differ by the time that passes
  // between the calls.
  const Timestamp utc_reading = time::now();
  const Timestamp local_reading = time::now();
  return clock_readings(utc_reading, local_reading, format ? &*format : nullptr);
}

std::string SystemInfoTool::description() const {
  return "Get runtime platform, OS type, CPU architecture, and ZEPT version metadata.";
}

json::Value SystemInfoTool::parameters() const {
  return schema::object({});
}

Result<json::Value> SystemInfoTool::execute(json::Value, const ToolContext&) const {
  json::Value out = json::Value::object();
  // These values are literals, not looked up at run time, so a build for another platform has to
  // change them here.
  out["arch"] = "x86_64";
  out["family"] = "unix";
  out["isLocalFirst"] = true;
  out["os"] = "linux";
  out["zeptVersion"] = ZEPT_VERSION;
  // The oldest compiler the sources are written for (C++23 as GCC 12 implements it).
  out["gccVersion"] = "12+";
  return out;
}

}  // namespace zept::tools::utility
