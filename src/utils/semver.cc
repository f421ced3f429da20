#include "utils/semver.h"

#include <optional>
#include <string>
#include <vector>

namespace utils {

namespace {

struct Parsed {
  std::string major, minor, patch;
  std::vector<std::string> prerelease;  // empty: a release
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

// Digits with no leading zero; consumes them from s.
std::optional<std::string> number(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n == 0 || (n > 1 && s[0] == '0')) return std::nullopt;
  std::string out(s.substr(0, n));
  s.remove_prefix(n);
  return out;
}

bool identChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading
// zeros when leadingZeros is false.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool leadingZeros) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('.', i);
    std::string_view id = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!identChar(c)) return std::nullopt;
    if (!leadingZeros && numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<Parsed> parse(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  Parsed p;
  auto major = number(v);
  if (!major) return std::nullopt;
  p.major = *major;
  p.minor = p.patch = "0";
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto minor = number(v);
  if (!minor) return std::nullopt;
  p.minor = *minor;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto patch = number(v);
  if (!patch) return std::nullopt;
  p.patch = *patch;
  if (!v.empty() && v[0] == '-') {
    size_t end = v.find('+');
    auto pre = identifiers(v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1), false);
    if (!pre) return std::nullopt;
    p.prerelease = *pre;
    v.remove_prefix(end == std::string_view::npos ? v.size() : end);
  }
  if (!v.empty() && v[0] == '+') {
    if (!identifiers(v.substr(1), true)) return std::nullopt;
    v = {};
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

int compareNumbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

int comparePrerelease(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;  // a release is above its pre-releases
  }
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = numeric(a[i]), nb = numeric(b[i]);
    int c;
    if (na && nb)
      c = compareNumbers(a[i], b[i]);
    else if (na != nb)
      c = na ? -1 : 1;
    else
      c = a[i] < b[i] ? -1 : (a[i] > b[i] ? 1 : 0);
    if (c) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool IsValidSemver(std::string_view v) { return parse(v).has_value(); }

int CompareSemver(std::string_view a, std::string_view b) {
  auto pa = parse(a), pb = parse(b);
  if (!pa || !pb) {
    if (!pa && !pb) return 0;
    return pa ? 1 : -1;
  }
  if (int c = compareNumbers(pa->major, pb->major)) return c;
  if (int c = compareNumbers(pa->minor, pb->minor)) return c;
  if (int c = compareNumbers(pa->patch, pb->patch)) return c;
  return comparePrerelease(pa->prerelease, pb->prerelease);
}

}  // namespace utils
