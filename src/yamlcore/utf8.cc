/*
 * Decodes UTF-8 one character at a time through next, on which validUTF8 and runes both loop,
 * cutting the bytes read from the front of their view; a failed step ends the first and gives one
 * U+FFFD in the second, while appendUtf8 goes the other way and encodes.
 */
#include "yamlcore/utf8.h"

#include <utf8proc.h>

namespace yamlcore {

namespace {

// The character at the front of s and its length; a length below 1 when s
// starts with a byte that begins no well-formed character.
utf8proc_ssize_t next(std::string_view s, char32_t& c) {
  // Where char is signed, byte 0xC3 would be negative and pass as ASCII without the cast. Reading
  // s[0] needs a text that is not empty.
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    c = static_cast<unsigned char>(s[0]);
    return 1;
  }
  utf8proc_int32_t v = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                        static_cast<utf8proc_ssize_t>(s.size()), &v);
  c = static_cast<char32_t>(v);
  return n;
}

}  // namespace

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    char32_t c;
    utf8proc_ssize_t n = next(s, c);
    if (n < 1) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::u32string runes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t c;
    utf8proc_ssize_t n = next(s, c);
    if (n < 1) {
      c = 0xFFFD;
      // Only one byte is skipped, so decoding resumes at the very next: the cut-off pair E2 82
      // gives two U+FFFD.
      n = 1;
    }
    out.push_back(c);
    s.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

void appendUtf8(std::string& s, uint32_t v) {
  if (v < 0x80) {
    s.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (v >> 6)));
    s.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    // 0x20AC gives E2 82 AC.
    s.push_back(static_cast<char>(0xE0 | (v >> 12)));
    s.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (v >> 18)));
    s.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

}  // namespace yamlcore
