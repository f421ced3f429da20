/*
 * Prepares cell text for the tables: header keys become titles, cells are padded to a column's
 * width, and text is put inside SGR sequences. Padding is measured with DisplayWidth, so colour
 * sequences and multi-byte characters do not shift the columns.
 */
#include <utf8proc.h>

#include <string>

#include "gridolan/gridolan.h"

namespace gridolan {

namespace {

bool isNumOrSpace(char c) { return (c >= '0' && c <= '9') || c == ' '; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Works by code point into a new string, because an upper-case letter may take a different number
// of bytes.
std::string upper(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      // An invalid byte is copied unchanged and skipped alone, so the loop still moves on.
      out.push_back(static_cast<char>(*p));
      n = 1;
    } else {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string repeat(const std::string& s, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += s;
  return out;
}

}  // namespace

std::string Title(std::string_view text) {
  std::string s(text);
  // A point between digits, blanks or the ends stays: 1.5 and ver1.2 keep it.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      s[i] = ' ';
    } else if (s[i] == '.') {
      // Replacement runs in place from the left, so an underscore before the point already counts
      // as a blank but one after it does not: "1_.5" keeps its point, "1._5" loses it.
      bool before = i == 0 || isNumOrSpace(s[i - 1]);
      bool after = i + 1 == s.size() || isNumOrSpace(s[i + 1]);
      if (!before || !after) s[i] = ' ';
    }
  }
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  s = s.substr(b, e - b);
  // A key of nothing but blanks or underscores still yields one blank; only an empty key gives an
  // empty title.
  if (s.empty() && !text.empty()) s = " ";
  return upper(s);
}

std::string Pad(const std::string& text, const std::string& pad, int width) {
  int gap = width - DisplayWidth(text);
  if (gap <= 0) return text;
  // A gap of 5 puts 2 pads on the left and 3 on the right. The gap counts copies of pad, so pad
  // must be one column wide.
  int left = gap / 2;
  return repeat(pad, left) + text + repeat(pad, gap - left);
}

std::string PadLeft(const std::string& text, const std::string& pad, int width) {
  int gap = width - DisplayWidth(text);
  if (gap <= 0) return text;
  return repeat(pad, gap) + text;
}

std::string PadRight(const std::string& text, const std::string& pad, int width) {
  int gap = width - DisplayWidth(text);
  if (gap <= 0) return text;
  return text + repeat(pad, gap);
}

std::string makeSequence(const std::vector<int>& codes) {
  std::string seq;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) seq += ';';
    seq += std::to_string(codes[i]);
  }
  return seq;
}

std::string format(const std::string& text, const std::string& codes) {
  if (codes.empty()) return text;
  return "\x1b[" + codes + "m" + text + "\x1b[0m";
}

std::string format(const std::string& text, const std::vector<int>& codes) {
  // Qualified so that the std::string argument cannot bring std::format into the overload choice.
  return gridolan::format(text, makeSequence(codes));
}

}  // namespace gridolan
