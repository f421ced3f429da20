/*
 * Wraps text at blanks so that the lines come out evenly filled. WrapString prepares the words and
 * a limit that each of them fits, and WrapWords chooses the breaks, working from the last word
 * back to the first.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gridolan/gridolan.h"
#include "gridolan/raw_width.h"
#include "gridolan/strings.h"

namespace gridolan {

std::pair<std::vector<std::string>, int> WrapString(const std::string& text, int limit) {
  std::string flat = text;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  std::vector<std::string> words = split(flat, ' ');
  for (const auto& w : words) limit = std::max(limit, rawWidth(w));
  std::vector<std::string> lines;
  for (const auto& line : WrapWords(words, 1, limit, 100000)) lines.push_back(join(line, " "));
  return {lines, limit};
}

std::vector<std::vector<std::string>> WrapWords(const std::vector<std::string>& words, int spacing, int limit,
                                                int penalty) {
  const size_t n = words.size();
  if (n == 0) return {};
  std::vector<int64_t> width(n);
  for (size_t i = 0; i < n; ++i) width[i] = DisplayWidth(words[i]);
  // length(i, j) over a prefix sum: words i..j with spacing between them.
  std::vector<int64_t> prefix(n + 1, 0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + width[i];
  auto length = [&](size_t i, size_t j) {
    return prefix[j + 1] - prefix[i] + static_cast<int64_t>(spacing) * static_cast<int64_t>(j - i);
  };

  const int64_t maxCost = 2147483647;
  // cost[k] is the least cost of setting words k to the end, and nbrk[k] is the first word of the
  // line after the one starting at k.
  std::vector<int64_t> cost(n, maxCost);
  std::vector<size_t> nbrk(n, 0);
  for (size_t k = n; k-- > 0;) {
    if (length(k, n - 1) <= limit) {
      // The last line costs nothing, however short it is.
      cost[k] = 0;
      nbrk[k] = n;
      continue;
    }
    for (size_t j = k + 1; j < n; ++j) {
      int64_t used = length(k, j - 1);
      int64_t d = static_cast<int64_t>(limit) - used;
      // Squared slack favours even lines. Widths 3, 2, 2, 5 with limit 6 give costs 10, 1, 16, 0,
      // so the lines hold one, two and one words.
      int64_t c = d * d + cost[j];
      if (used > limit) c += penalty;
      if (c < cost[k]) {
        cost[k] = c;
        nbrk[k] = j;
      }
    }
    // No candidate was cheap enough: break after the first word so that
    // wrapping still ends.
    if (nbrk[k] <= k) nbrk[k] = k + 1;
  }

  std::vector<std::vector<std::string>> lines;
  for (size_t i = 0; i < n; i = nbrk[i]) lines.emplace_back(words.begin() + i, words.begin() + nbrk[i]);
  return lines;
}

}  // namespace gridolan
