// Durations ("1h30m", "-5m"), RFC 3339 date-times and local time texts:
// the one parser and the one printer of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace utils {

// A signed sequence of decimal numbers, each with an optional fraction and a
// unit (ns, us or µs, ms, s, m, h): "300ms", "-1.5h", "2h45m"; "0" alone is
// zero. Nanoseconds; an error for anything else or an overflow.
platform::Result<int64_t> ParseDuration(std::string_view text);
// The form ParseDuration reads back: "1h30m0s", "1.5s", "250ms", "0s".
std::string FormatDuration(int64_t nanoseconds);

// An instant with the zone offset it was written in.
struct ZonedTime {
  int64_t seconds = 0;      // since the Unix epoch
  int32_t nanoseconds = 0;  // 0..999999999
  int32_t offset = 0;       // zone offset east of UTC, in seconds
};

// "2019-06-01T13:00:00.5-07:00" / "2019-06-01T18:00:00Z": a date, "T", a
// time with an optional fraction of a second, and "Z" or a numeric offset.
platform::Result<ZonedTime> ParseRFC3339(std::string_view text);
// The same form, fraction left out when zero, "Z" for offset 0.
std::string FormatRFC3339(const ZonedTime& t);

// Local time texts.
enum class LocalLayout {
  DateTime,      // "2019-06-01 18:00:00"
  DateTimeZone,  // "2019-06-01 18:00:00 +0000 UTC"
};
// The instant, given in Unix milliseconds, in the local zone.
std::string FormatLocalTime(int64_t unixMillis, LocalLayout layout = LocalLayout::DateTime);
// "2019-06-01 18:00:00" read in the local zone; Unix milliseconds.
platform::Result<int64_t> ParseLocalTime(std::string_view text);

}  // namespace utils
