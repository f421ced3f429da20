#include "platform/utf8.h"

#include <utf8proc.h>

namespace platform {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t Utf8Char(std::string_view s, size_t i, int32_t& cp, bool& valid) {
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  valid = n > 0;
  return valid ? static_cast<size_t>(n) : 1;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    bool valid;
    i += Utf8Char(s, i, cp, valid);
    if (!valid) return false;
  }
  return true;
}

std::string ShortenUtf8(std::string_view s, size_t maxBytes) {
  size_t end = 0;
  while (end < s.size()) {
    int32_t cp;
    bool valid;
    size_t n = Utf8Char(s, end, cp, valid);
    if (end + n > maxBytes) break;
    end += n;
  }
  return std::string(s.substr(0, end));
}

std::string LowerUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int32_t cp;
    bool valid;
    size_t n = Utf8Char(s, i, cp, valid);
    if (valid) {
      AppendUtf8(out, static_cast<uint32_t>(utf8proc_tolower(cp)));
    } else {
      out += s[i];
    }
    i += n;
  }
  return out;
}

}  // namespace platform
