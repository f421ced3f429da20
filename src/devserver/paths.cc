// The development server's request paths: the request target's path and
// query, the router's cleaning and the mapping into the workspace.
#include <cctype>
#include <cstring>

#include "devserver/server.h"
#include "platform/path.h"
#include "platform/query_escape.h"

namespace devserver {

namespace {

// Percent-encodes every byte that keep refuses.
template <class Keep>
std::string percentEncode(const std::string& text, Keep keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits, then the low four: a space, 0x20, gives hex[2] and hex[0], so "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string EscapePath(const std::string& path) {
  // ':' too, so that a relative reference never reads as a scheme.
  return percentEncode(path, [](unsigned char c) {
    // strchr also finds the terminating NUL, so a zero byte is ruled out first. '%' is not kept:
    // the path comes in decoded, and a literal percent sign has to become "%25".
    return std::isalnum(c) || (c != 0 && std::strchr("-._~/!$&'()*+,;=@", c));
  });
}

std::string EscapeQuery(const std::string& query) {
  // '%' passes, so a query that is already encoded is not encoded twice.
  return percentEncode(query, [](unsigned char c) { return c > 0x20 && c < 0x7f && !std::strchr("\"<>\\^`{|}", c); });
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

platform::Result<Target> ParseTarget(std::string_view target) {
  Target t;
  size_t q = target.find('?');
  auto path = platform::PercentDecode(target.substr(0, q), false);
  // A bad escape in the path fails the whole target; one in a query pair drops just that pair.
  if (!path) return path.error();
  t.path = std::move(*path);
  if (q == std::string::npos) return t;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the test, npos + 1 would wrap to 0 and the last pair would be read forever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Split first and decoded after, so an encoded "%26" or "%3D" stays inside its value. In
    // "y&z=2=3", y gets an empty value and z gets "2=3".
    auto key = platform::PercentDecode(pair.substr(0, eq), true);
    auto value = platform::PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (key && value) t.query.emplace(*key, *value);
  }
  return t;
}

std::string RouterClean(const std::string& p) {
  std::string c = p.empty() || p[0] != '/' ? platform::CleanPath("/" + p) : platform::CleanPath(p);
  // "/a/../b/" cleans to "/b" and ends as "/b/". The root is left out, as it would become "//".
  if (p.size() > 1 && p.back() == '/' && c != "/") c += "/";
  return c;
}

bool IsRouterClean(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() > 1 && p.back() == '/') {
    p.remove_suffix(1);
    // "//" cleans to "/".
    if (p == "/") return false;
  }
  return platform::IsCleanPath(p);
}

platform::Result<std::string> FullPathName(const std::string& path, const std::string& workspace) {
  // Rooted before the cleaning, so that leading ".." elements stop at the root: "../../x" becomes
  // "/x", below the workspace.
  std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
  std::string clean = platform::CleanPath(p);
  if (clean.find('\\') != std::string::npos) return platform::Error{"Invalid character '\\'", {}};
  // The file calls would stop at a NUL and name another file.
  if (clean.find('\0') != std::string::npos) return platform::Error{"Invalid character '\\x00'", {}};
  std::string root = workspace.empty() ? "." : workspace;
  if (clean == "/") return root;
  // clean brings its own slash, so one that ends root is dropped: "/srv/" and "/a" give "/srv/a".
  return (root.back() == '/' ? root.substr(0, root.size() - 1) : root) + clean;
}

std::string RelativePath(const std::string& path) {
  std::string clean = platform::CleanPath(path.empty() || path[0] != '/' ? "/" + path : path);
  return clean == "/" ? "" : clean.substr(1);
}

}  // namespace devserver
