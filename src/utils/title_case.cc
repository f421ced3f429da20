/*
 * Title-cases UTF-8 text one code point at a time, carrying only whether the last character ended
 * a word. Bytes that are not valid UTF-8 are copied singly and count as part of a word.
 */
#include "utils/title_case.h"

#include <utf8proc.h>

namespace utils {

namespace {

bool isSeparator(utf8proc_int32_t cp) {
  // Outside ASCII only Unicode spaces and line or paragraph separators count; U+0085 is a control
  // character by category and so is named separately.
  if (cp < 0x80) {
    bool letterOrDigit = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    return !letterOrDigit && cp != '_';
  }
  utf8proc_category_t cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP ||
         cp == 0x85;
}

}  // namespace

std::string TitleCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool wordStart = true;
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      // Not UTF-8: kept as it is, and no separator.
      out += s[i++];
      wordStart = false;
      continue;
    }
    // The letter categories are consecutive, from LU to LO, so two comparisons cover them.
    if (wordStart && utf8proc_category(cp) >= UTF8PROC_CATEGORY_LU &&
        utf8proc_category(cp) <= UTF8PROC_CATEGORY_LO) {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_totitle(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    } else {
      out.append(s.substr(i, static_cast<size_t>(n)));
    }
    // Judged by the original character, after it has been written.
    wordStart = isSeparator(cp);
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string serverlessCfFunctionName(std::string_view functionName) {
  return TitleCase(functionName) + "LambdaFunction";
}

}  // namespace utils
