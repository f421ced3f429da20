/*
 * Splits text into pieces and joins pieces with the separator only between them, so an empty list
 * gives an empty string.
 */
#include "gridolan/strings.h"

#include "platform/split.h"

namespace gridolan {

std::vector<std::string> split(const std::string& s, char sep) { return platform::Split(s, sep); }

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace gridolan
