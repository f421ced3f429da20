/*
 * Measures text in terminal columns. DisplayWidth strips the colour sequences and leaves the rest
 * to rawWidth, which adds up the widths of the code points.
 */
#include <re2/re2.h>
#include <utf8proc.h>

#include <string>

#include "gridolan/gridolan.h"
#include "gridolan/raw_width.h"

namespace gridolan {

namespace {

// Compiled once, on first use. At least one number is required, so a bare ESC[m is not removed.
const RE2& ansi() {
  static const RE2 re("\x1b\\[\\d+(;\\d+)*m");
  return re;
}

}  // namespace

int rawWidth(std::string_view text) {
  int width = 0;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      width += 1;
      n = 1;
    } else {
      width += utf8proc_charwidth(cp);
    }
    p += n;
    left -= n;
  }
  return width;
}

int DisplayWidth(std::string_view text) {
  // Without an escape byte there is nothing to strip, which saves the copy and the search.
  if (text.find('\x1b') == std::string_view::npos) return rawWidth(text);
  std::string plain(text);
  RE2::GlobalReplace(&plain, ansi(), "");
  return rawWidth(plain);
}

}  // namespace gridolan
