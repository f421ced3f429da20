/*
 * Converts durations, RFC 3339 times and local date-times between text and integers. The parsers
 * check their text strictly and return an error for a bad form or range, while the printers build
 * the text from the number. Durations are summed as an unsigned magnitude in nanoseconds, and the
 * sign is applied at the end. RFC 3339 goes through day counts computed here by daysFromCivil and
 * civilFromDays, so the system's time zone plays no part in it; the local forms leave that to
 * localtime_r and mktime. Nothing is shared between calls.
 */
#include "utils/times.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/format.h"

namespace utils {

namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

// Takes the whole original text, not the part still unread, so that the message quotes what the
// caller passed in.
platform::Error invalidDuration(std::string_view text) {
  return {platform::Sprintf("time: invalid duration %q", std::string(text)), "InvalidDuration"};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds in one unit, or 0 for an unknown one, which ParseDuration turns into an error.
// Microseconds have three spellings: "us" and the UTF-8 bytes of both the micro sign and the Greek
// letter mu.
uint64_t unitScale(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return 0;
}

// Digits of v / 10^prec after the point, trailing zeros dropped; v becomes
// the integer part.
std::string fraction(uint64_t& v, int prec) {
  // Works from the last digit backwards, and print stays false until the first non-zero digit,
  // which drops the trailing zeros. Zeros further left are kept: 1050 with prec 3 gives ".05" and
  // leaves v at 1.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March, so
// that a leap day falls at the end of its year, and are grouped in eras of 400 years, or 146097
// days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
// 719468 is 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, by the same March-based years and eras. January and February get
// mp 10 and 11 and belong to the following calendar year, hence the 1 added to y at the end.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The month must be 1 to 12, as it indexes the table; both parsers check it before they call this.
unsigned daysIn(int64_t year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return days[month - 1];
}

// Reads exactly n digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure neither pos nor out changes. With n at most 4, as in the calls here, v cannot
  // overflow.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    if (!isDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  pos += n;
  return true;
}

// Moves on only when the character matches, so a caller can try one and then look for another at
// the same place, as ParseRFC3339 does with "Z" and the offset sign.
bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  pos++;
  return true;
}

// Rounds down where C++ division rounds toward zero: -1 by 86400 gives -1, not 0. Times before
// 1970 need this to fall in the right day or second.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

platform::Result<int64_t> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero may go without a unit; the sign is already off, so "-0" and "+0" pass too.
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalidDuration(text);
  uint64_t total = 0;
  // 2^63, the magnitude of the smallest int64_t. It is one more than a positive result may have,
  // which is checked at the end.
  const uint64_t limit = uint64_t{1} << 63;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalidDuration(text);
    uint64_t whole = 0;
    size_t i = 0;
    bool pre = false, overflow = false;
    for (; i < s.size() && isDigit(s[i]); i++, pre = true) {
      // Checked before the multiplication, which could otherwise wrap. Once set, overflow stays
      // set while the remaining digits are read.
      if (whole > (limit - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > limit) overflow = true;
    }
    if (overflow) return invalidDuration(text);
    // The scale counts every digit, leading zeros too, so it soon passes
    // what an integer holds; as a double it ends at infinity, where the
    // fraction adds nothing.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      i++;
      bool fracOverflow = false;
      for (; i < s.size() && isDigit(s[i]); i++, post = true) {
        if (fracOverflow) continue;
        if (frac > (limit - 1) / 10) {
          fracOverflow = true;  // further digits cannot change the result
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
    }
    // One side of the point may be empty, so "1.h" and ".5h" are read, but a point with no digit
    // on either side is an error.
    if (!pre && !post) return invalidDuration(text);
    // The unit runs up to the next digit or point: in "1h30m" it is "h", and "30m" is left for the
    // next round.
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) u++;
    if (u == i) return invalidDuration(text);
    uint64_t unit = unitScale(s.substr(i, u - i));
    if (unit == 0) return invalidDuration(text);
    // Dividing the limit avoids an overflow in the product: limit / kHour is 2562047, so
    // "2562048h" is refused here.
    if (whole > limit / unit) return invalidDuration(text);
    whole *= unit;
    if (frac > 0) {
      // For "1.5h", frac is 5 and scale 10, which adds 1800000000000 to the 3600000000000 of the
      // whole hour. The cast drops what is below a nanosecond.
      whole += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > limit) return invalidDuration(text);
    }
    total += whole;
    if (total > limit) return invalidDuration(text);
    s.remove_prefix(u);
  }
  // 2^63 has no positive int64_t to negate, so the minimum is returned directly.
  if (neg) return total == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total);
  if (total > limit - 1) return invalidDuration(text);
  return static_cast<int64_t>(total);
}

std::string FormatDuration(int64_t nanoseconds) {
  bool neg = nanoseconds < 0;
  // Negated as unsigned, because negating the smallest int64_t would overflow.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  std::string out;
  // Below a second a single unit is used, the largest that gives a non-zero integer part: 1500000
  // becomes "1.5ms".
  if (u < kSecond) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < kMicrosecond) {
      prec = 0;
      unit = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string frac = fraction(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    // After this u holds whole seconds. The text grows from the right: 5400 s gives "0s", then
    // "30m0s", then "1h30m0s". Hours are the largest unit and are not reduced.
    std::string frac = fraction(u, 9);
    out = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

platform::Result<ZonedTime> ParseRFC3339(std::string_view text) {
  auto bad = [&](const char* why) {
    return platform::Error{platform::Sprintf("parsing time %q: %s", std::string(text), why), "InvalidTime"};
  };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day))
    return bad("cannot read the date");
  if (!expect(text, pos, 'T')) return bad("cannot read the \"T\" between date and time");
  if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second))
    return bad("cannot read the time");
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    pos++;
    size_t start = pos;
    // The first digit counts 100000000 ns, so ".5" gives 500000000. After nine digits scale is 0,
    // and further digits are accepted without effect.
    int64_t scale = 100000000;
    while (pos < text.size() && isDigit(text[pos])) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      pos++;
    }
    if (pos == start) return bad("cannot read the fraction of a second");
  }
  int offset = 0;
  if (expect(text, pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    pos++;
    int oh, om;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om))
      return bad("cannot read the zone offset");
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad("missing the zone (\"Z\" or an offset such as -07:00)");
  }
  if (pos != text.size()) return bad("extra text after the time");
  // The ranges are checked once the whole text has the right shape, and the month before the day,
  // because daysIn needs a valid month.
  if (month < 1 || month > 12) return bad("month out of range");
  if (day < 1 || static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month))) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  ZonedTime t;
  // The offset is subtracted to get from the written clock time to UTC: 13:00:00-07:00 has offset
  // -25200 and becomes 20:00:00 UTC.
  t.seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second - offset;
  t.nanoseconds = static_cast<int32_t>(nanos);
  t.offset = offset;
  return t;
}

std::string FormatRFC3339(const ZonedTime& t) {
  int64_t local = t.seconds + t.offset;
  // Rounding down keeps secs in 0..86399 before 1970 too: local -1 gives day -1 and secs 86399,
  // printed as 1969-12-31T23:59:59.
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  std::string out = buf;
  if (t.nanoseconds != 0) {
    uint64_t n = static_cast<uint64_t>(t.nanoseconds);
    out += fraction(n, 9);
  }
  if (t.offset == 0) return out + "Z";
  // The sign is printed by itself, so hours and minutes come from the magnitude: -25200 gives
  // "-07:00".
  int off = t.offset < 0 ? -t.offset : t.offset;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return out + buf;
}

std::string FormatLocalTime(int64_t unixMillis, LocalLayout layout) {
  // Rounded down, so that -1 ms belongs to the second before the epoch.
  std::time_t secs = static_cast<std::time_t>(floorDiv(unixMillis, 1000));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[96];
  const char* fmt = layout == LocalLayout::DateTime ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M:%S %z %Z";
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

platform::Result<int64_t> ParseLocalTime(std::string_view text) {
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  // The order of the conditions matters: daysIn is reached only after the month has passed its
  // check.
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, ' ') ||
      !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second) || pos != text.size() || month < 1 || month > 12 ||
      day < 1 || static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59)
    return platform::Error{platform::Sprintf("parsing time %q: not a local time like 2019-06-01 18:00:00",
                                             std::string(text)),
                           "InvalidTime"};
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Negative, so that mktime finds out by itself whether summer time applies at that date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

}  // namespace utils
