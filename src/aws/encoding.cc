#include "aws/encoding.h"

#include <zlib.h>

#include <cstdint>
#include <ctime>

#include "platform/base64.h"

namespace aws {

std::string UriEncode(std::string_view s, bool keepSlash) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string FormEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (size_t blank = s.find(' '); blank != std::string_view::npos; blank = s.find(' ', start)) {
    out += UriEncode(s.substr(start, blank - start));
    out += '+';
    start = blank + 1;
  }
  out += UriEncode(s.substr(start));
  return out;
}

std::string Sha256Hex(std::string_view data) { return Hex(Sha256(data)); }

std::string Crc32Base64(std::string_view data) {
  auto crc = static_cast<std::uint32_t>(
      crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
  const char bytes[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                         static_cast<char>(crc)};
  return platform::Base64Encode(std::string_view(bytes, 4));
}

namespace {

std::string formatUtc(std::chrono::system_clock::time_point t, const char* fmt) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y%m%dT%H%M%SZ"); }
std::string AmzDay(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y%m%d"); }
std::string Iso8601(std::chrono::system_clock::time_point t) { return formatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }

std::optional<std::chrono::system_clock::time_point> ParseIso8601(std::string_view s) {
  std::tm tm{};
  std::string str(s);
  const char* end = strptime(str.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  // Fractions count to the millisecond; event times carry them.
  long long millis = 0;
  if (*end == '.') {
    int digits = 0;
    while (*++end >= '0' && *end <= '9')
      if (digits++ < 3) millis = millis * 10 + (*end - '0');
    for (; digits < 3; ++digits) millis *= 10;
  }
  int offset = 0;
  if (*end == '+' || *end == '-') {
    int sign = *end == '+' ? 1 : -1;
    auto digits = [&end](int most) {
      int v = -1;
      for (int i = 0; i < most && *end >= '0' && *end <= '9'; ++i, ++end) v = (v < 0 ? 0 : v * 10) + (*end - '0');
      return v;
    };
    ++end;
    int h = digits(2), m = 0;
    if (h < 0) return std::nullopt;
    if (*end == ':') ++end;
    if (*end >= '0' && *end <= '9') m = digits(2);
    if (h > 23 || m > 59) return std::nullopt;
    offset = (h * 60 + m) * 60 * sign;
  }
  // Only times the clock can hold: years 1678 to 2262.
  using namespace std::chrono;
  const long long limit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  long long secs = static_cast<long long>(timegm(&tm)) - offset;
  if (secs > limit || secs < -limit) return std::nullopt;
  return system_clock::from_time_t(static_cast<std::time_t>(secs)) + milliseconds(millis);
}

std::optional<Url> ParseUrl(std::string_view url) {
  Url u;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  u.scheme = std::string(url.substr(0, sep));
  for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(sep + 3);
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto pathStart = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view tail = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(0, close + 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  for (auto& c : u.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto q = tail.find('?');
  u.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) u.query = std::string(tail.substr(q + 1));
  if (u.path.empty()) u.path = "/";
  // A port that is the scheme's default is not part of the signed host.
  if ((u.scheme == "https" && u.port == "443") || (u.scheme == "http" && u.port == "80")) u.port.clear();
  return u;
}

}  // namespace aws
