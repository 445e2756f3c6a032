#include "base/time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zept::time {

using namespace std::chrono;

Timestamp now() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

namespace {

// Writes `value` as `width` decimal digits at `out`.
void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The date and time of day of the instant as written, with a fraction of 3, 6 or 9 digits when
// the nanoseconds are not zero; no offset. The digits are put in place by hand: every record with
// a date writes it this way, and a list of ten thousand projects spent more time formatting its
// dates through printf than reading them.
std::string date_time_text(Timestamp instant) {
  const auto day = floor<days>(instant);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{instant - day};
  // A timestamp's nanoseconds in 64 bits reach from 1677 to 2262: the year has four digits.
  char buffer[40];
  char* at = buffer;
  put_digits(at, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
  at += 4;
  at[0] = '-';
  put_digits(at + 1, static_cast<unsigned>(ymd.month()), 2);
  at[3] = '-';
  put_digits(at + 4, static_cast<unsigned>(ymd.day()), 2);
  at[6] = 'T';
  put_digits(at + 7, static_cast<unsigned>(hms.hours().count()), 2);
  at[9] = ':';
  put_digits(at + 10, static_cast<unsigned>(hms.minutes().count()), 2);
  at[12] = ':';
  put_digits(at + 13, static_cast<unsigned>(hms.seconds().count()), 2);
  at += 15;
  const auto nanos = static_cast<unsigned>(hms.subseconds().count());
  if (nanos != 0) {
    *at++ = '.';
    if (nanos % 1000000 == 0) {
      put_digits(at, nanos / 1000000, 3);
      at += 3;
    } else if (nanos % 1000 == 0) {
      put_digits(at, nanos / 1000, 6);
      at += 6;
    } else {
      put_digits(at, nanos, 9);
      at += 9;
    }
  }
  return std::string(buffer, at);
}

}  // namespace

std::string format_rfc3339(Timestamp instant, Suffix suffix) {
  return date_time_text(instant) + (suffix == Suffix::Z ? "Z" : "+00:00");
}

std::string format_rfc3339_at_offset(Timestamp instant, std::chrono::seconds offset) {
  // RFC 3339 offsets have no seconds; the few historic zones with them are written to the minute.
  return date_time_text(instant + offset) + format_utc_offset(offset, false);
}

std::string format_utc_offset(std::chrono::seconds offset, bool with_seconds) {
  const auto total = offset.count();
  const long long magnitude = total < 0 ? -total : total;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", total < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60);
  std::string out = buffer;
  if (with_seconds && magnitude % 60 != 0) {
    std::snprintf(buffer, sizeof buffer, ":%02lld", magnitude % 60);
    out += buffer;
  }
  return out;
}

namespace {

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size())
    return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view text, Offset offset) {
  int y, mo, d, h, mi, s;
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const char sep = text[10];
  if (sep != 'T' && sep != 't' && sep != ' ')
    return std::nullopt;
  if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
      !digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (count < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++count;
      }
      ++pos;
    }
    if (count == 0)
      return std::nullopt;
    for (int i = count; i < 9; ++i)
      nanos *= 10;
  }
  int offset_minutes = 0;
  if (pos == text.size() && offset == Offset::Required)
    return std::nullopt;
  if (pos < text.size()) {
    const char c = text[pos];
    if (c == 'Z' || c == 'z') {
      ++pos;
    } else if (c == '+' || c == '-') {
      int oh, om;
      if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
          !digits(text, pos + 4, 2, om)) {
        return std::nullopt;
      }
      if (oh > 23 || om > 59)
        return std::nullopt;
      offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
      pos += 6;
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size())
    return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  // A leap second reads as the last second of its minute.
  if (s == 60)
    s = 59;
  Timestamp instant = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
  return instant - minutes{offset_minutes};
}

std::int64_t to_unix_millis(Timestamp instant) {
  return duration_cast<milliseconds>(instant.time_since_epoch()).count();
}

Timestamp from_unix_seconds(double seconds) {
  const auto whole = std::floor(seconds);
  const auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
  return Timestamp{std::chrono::seconds{static_cast<std::int64_t>(whole)} + nanoseconds{nanos}};
}

void pin_local_time_zone() {
  // With TZ unset the C library reads the zone again from /etc/localtime at each conversion, a
  // file check per call; with TZ naming that same file it reads it once.
  if (std::getenv("TZ") == nullptr)
    setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace zept::time
