/*
 * Converts between raw bytes and URL query escapes one byte at a time, so a multi-byte UTF-8
 * character becomes one escape per byte. Decoding stops at the first malformed escape and returns
 * an error, not the text decoded so far.
 */
#include "platform/query_escape.h"

#include <algorithm>

namespace platform {

std::string QueryEscape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High four bits first, then the low four: "/" is 0x2F and becomes %2F.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

Result<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto special = [plusIsSpace](char c) { return c == '%' || (plusIsSpace && c == '+'); };
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The text up to the next escape goes over as it is.
    size_t next = i;
    while (next < s.size() && !special(s[next])) ++next;
    out.append(s.data() + i, next - i);
    i = next;
    if (i == s.size()) break;
    if (s[i] == '+') {
      out.push_back(' ');
      ++i;
      continue;
    }
    // A digit past the end counts as invalid, so a cut-off escape is refused: "a%2" fails with
    // "%2" quoted in the message.
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0)
      return Result<std::string>::Fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 3;
  }
  return out;
}

}  // namespace platform
