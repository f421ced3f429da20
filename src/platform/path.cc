#include "platform/path.h"

namespace platform {

bool IsCleanPath(std::string_view path) {
  if (path == "/") return true;
  const size_t n = path.size();
  for (size_t start = path.empty() || path[0] != '/' ? 0 : 1; start <= n;) {
    size_t end = start;
    while (end < n && path[end] != '/') ++end;
    const size_t len = end - start;
    if (len == 0 || (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.')))) return false;
    start = end + 1;
  }
  return true;
}

// One pass over the path, writing the result as it goes: a ".." takes back
// what was written since the last slash, down to the part no ".." may
// remove (the root, or the ".."s a relative path keeps in front).
std::string CleanPath(std::string_view path) {
  if (IsCleanPath(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out += '/';
      const size_t end = std::min(path.find('/', r), n);
      out.append(path.data() + r, end - r);
      r = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace platform
