// The development server's routes: the host check, the router's redirects,
// the secret check, CORS, and the file and rename routes.
#include <openssl/crypto.h>

#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cstdlib>

#include "devserver/server.h"
#include "platform/endpoints.h"
#include "platform/format.h"
#include "platform/url_host.h"

namespace devserver {

DevServerArgs devServerArgs;

std::string envOrigin() {
  if (const char* origin = std::getenv("_CORBELIX_DASHBOARD_ORIGIN"); origin && *origin) return origin;
  const char* env = std::getenv("_CORBELIX_ENV");
  std::string e = env ? env : "";
  if (e.empty() || e == "prod") return "https://" + platform::DashboardHost();
  if (e == "dev") return "http://localhost:3002";
  return "https://" + e + "-" + platform::DashboardHost();
}

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

Response plain(const Request& req, http::status status, const std::string& body) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = body;
  return res;
}

Response redirect(const Request& req, const std::string& location) {
  // A location of exactly kMaxLocation bytes is still sent. The length counts after escaping,
  // where one byte of the path may have become three.
  if (location.size() > kMaxLocation)
    return ErrorResponse(req, 400, platform::Sprintf("Invalid request: redirect of %d bytes", location.size()));
  Response res{http::status::moved_permanently, req.version()};
  res.set(http::field::location, location);
  if (req.method() == http::verb::get || req.method() == http::verb::head) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

// Bytes that no path may hold: they would reach headers, logs or file names
// in a form that means something else.
bool unsafePath(const std::string& path) {
  // Read as unsigned, so that the bytes of UTF-8 names, 0x80 and above, pass; as negative chars
  // they would fall below 0x20. The path is already decoded, so an encoded "%0A" is caught here
  // too.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\') return true;
  return false;
}

// Whether s is a port from 1 to 65535. At most five digits are read, so the sum stays at or below
// 99999 and cannot overflow; an empty string, "0" and "65536" fail.
bool isDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  int port = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port < 65536;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares without regard to case and without a copy. The second argument must be lower case
// already, as the literals and bindHost() are; an upper-case letter in it would never match.
bool equalsLower(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lowered[i])) return false;
  return true;
}

// What the server's settings and environment give, read once: both are set
// before it serves its first request and never change after.
const std::string& bindHost() {
  static const std::string host = lower(platform::BareHost(devServerArgs.bindHost));
  return host;
}
const std::string& devEnv() {
  static const std::string env = [] {
    const char* e = std::getenv("_CORBELIX_ENV");
    return std::string(e ? e : "");
  }();
  return env;
}
const std::string& serverOrigin() {
  static const std::string origin = envOrigin();
  return origin;
}

// "http://localhost" and "http://localhost:<port>", and the same forms of
// the bind host, whose pages (the proxy's among them) are the program's own.
bool loopbackOrigin(std::string_view origin) {
  auto matches = [origin](std::string_view prefix) {
    if (origin.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = origin.substr(prefix.size());
    return rest.empty() || (rest[0] == ':' && isDigits(rest.substr(1)));
  };
  static const std::string bindOrigin = bindHost().empty() ? "" : "http://" + platform::UrlHost(bindHost());
  // An empty bindOrigin must not reach matches: every origin starts with the empty prefix, so an
  // empty Origin would pass as the program's own.
  return matches("http://localhost") || (!bindOrigin.empty() && matches(bindOrigin));
}

// The allowed origin for a request's Origin.
const std::string& allowedOrigin(const std::string& origin) {
  // The result may refer to the argument itself, so the caller's string has to outlive its use. An
  // origin that is not allowed gets the server's own in the answer, which a browser finds
  // different from the page's and so keeps the answer from its script.
  if (devEnv() == "dev") return origin;
  if (loopbackOrigin(origin)) return origin;
  return serverOrigin();
}

// Call this once the reply is complete: Add chooses between the file's field text and res by
// whether the reply holds a file, and assigning a new reply or response afterwards would lose the
// fields.
void addCORSAllowOrigin(Reply& reply, const std::string& origin) {
  reply.Add(http::field::access_control_allow_origin, allowedOrigin(origin));
  reply.Add(http::field::access_control_max_age, "86400");
}

// Host names the server answers to: the loopback names and the bind host,
// with or without a port.
bool allowedHost(std::string_view h) {
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = h.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && isDigits(rest.substr(1)))) return false;
    // In "[::1]:3000" the bracket closes at 4, so three characters from 1 are taken and "::1" is
    // compared, without brackets.
    h = h.substr(1, close - 1);
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    // A colon with no valid port after it refuses the host, so "localhost:" fails. An IPv6 address
    // without brackets is cut at its last colon: "::1" leaves ":" and is refused.
    if (!isDigits(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  return equalsLower(h, "localhost") || h == "127.0.0.1" || h == "::1" ||
         (!bindHost().empty() && equalsLower(h, bindHost()));
}

// One Host header, naming this server; empty when the request may go on.
std::optional<Response> refuseHost(const Request& req) {
  // Which of two a proxy in front would have read is anyone's guess.
  std::optional<std::string_view> host;
  // Goes through all the fields rather than looking one up, since a lookup would not show a second
  // Host.
  for (const auto& f : req) {
    if (f.name() != http::field::host) continue;
    if (host) return ErrorResponse(req, 400, "Invalid request: more than one Host header");
    host.emplace(f.value().data(), f.value().size());
  }
  // A missing Host is treated as an empty name, which matches none of the allowed ones and gets
  // the 403.
  if (!allowedHost(host.value_or(std::string_view())))
    return ErrorResponse(req, 403,
                         platform::Sprintf("Invalid request: host '%s' not allowed", std::string(host.value_or(""))));
  return std::nullopt;
}

// The secret check; empty when the request may go on.
std::optional<Response> checkSecret(const Request& req, const Target& target) {
  // Browsers send a CORS preflight without credentials, so asking for the secret on OPTIONS would
  // block the dashboard's real requests.
  if (devServerArgs.disableAuth || req.method() == http::verb::options) return std::nullopt;
  beast::string_view field = FieldValue(req, http::field::authorization);
  std::string_view presented(field.data(), field.size());
  // The query value counts only when the header is missing or empty. Browser scripts cannot set
  // headers on a websocket, so they need this second way.
  if (presented.empty()) {
    auto it = target.query.find("Authorization");
    if (it != target.query.end()) presented = it->second;
  }
  const std::string& secret = devServerArgs.secret;
  // The sizes are compared first because CRYPTO_memcmp reads secret.size() bytes from both sides;
  // its time does not depend on where they differ. Since presented must not be empty, an empty
  // secret matches nothing and every request checked here gets the 401.
  if (!presented.empty() && presented.size() == secret.size() &&
      CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0)
    return std::nullopt;
  return ErrorResponse(req, 401,
                       platform::Sprintf("Unauthorized request: %s Authorization header",
                                         presented.empty() ? "missing" : "incorrect"));
}

Response notAllowed(const Request& req) {
  return ErrorResponse(req, 405,
                       platform::Sprintf("Invalid request: method '%s' not allowed", std::string(req.method_string())));
}

Reply fileRoute(const Request& req, const std::string& path) {
  std::string origin(FieldValue(req, http::field::origin));
  Reply reply;
  // Refers to the member inside reply, so it stays valid when the GET case assigns a whole new
  // reply, and what the other cases assign to it is what gets returned.
  Response& res = reply.res;
  switch (req.method()) {
    case http::verb::get:
    case http::verb::head:
      reply = StaticReply(req, path, devServerArgs.workspace);
      reply.Add(http::field::cache_control, "no-cache");
      break;
    case http::verb::put:
      res = WriteFile(req, path, devServerArgs.workspace);
      break;
    case http::verb::delete_:
      res = DeleteFile(req, path, devServerArgs.workspace);
      break;
    case http::verb::options:
      res = Response{http::status::ok, req.version()};
      res.set(http::field::access_control_allow_methods, "GET, PUT, DELETE, OPTIONS");
      res.set(http::field::access_control_allow_headers, "Content-Type, Content-Length, Authorization");
      break;
    default:
      res = notAllowed(req);
  }
  // Added for every method, refusals and errors included, so that the dashboard's script can read
  // their status as well.
  addCORSAllowOrigin(reply, origin);
  return reply;
}

Reply renameRoute(const Request& req) {
  std::string origin(FieldValue(req, http::field::origin));
  Reply reply;
  Response& res = reply.res;
  if (req.method() == http::verb::options) {
    res = Response{http::status::ok, req.version()};
    res.set(http::field::access_control_allow_methods, "POST");
    res.set(http::field::access_control_allow_headers, "Content-Type, Content-Length, Authorization");
  } else if (req.method() == http::verb::post) {
    res = RenameFile(req, devServerArgs.workspace);
  } else {
    res = notAllowed(req);
  }
  addCORSAllowOrigin(reply, origin);
  return reply;
}

// The closing slash keeps a path such as "/workspace/filex" from matching; the form without it is
// redirected in RefuseHeader.
constexpr std::string_view kFilePrefix = "/workspace/file/";
constexpr std::string_view kNotifications = "/workspace/notifications";

}  // namespace

// The order matters: the host comes first, then the path's bytes, so that no redirect is built
// from a path with control characters. Redirects and the 404 come before the secret check and are
// answered without it. An empty result means that the path is one of the three routes and that the
// secret check passed or did not apply.
std::optional<Response> RefuseHeader(const Request& req, const Target& target) {
  if (auto refused = refuseHost(req)) return refused;
  if (unsafePath(target.path))
    return ErrorResponse(req, 400, platform::Sprintf("Invalid request: path %q holds a control character or a backslash",
                                                     target.path));
  // The cheap test spares the usual clean path a copy. The comparison after it makes sure that a
  // path is never redirected to itself, which would loop.
  if (std::string clean; !IsRouterClean(target.path) && (clean = RouterClean(target.path)) != target.path) {
    std::string location = EscapePath(clean);
    std::string t(req.target());
    // Taken from the raw target, not from the decoded values, so the order and encoding of the
    // query survive: "/workspace//file/a%20b?x=1" goes to "/workspace/file/a%20b?x=1".
    if (size_t q = t.find('?'); q != std::string::npos) location += "?" + EscapeQuery(t.substr(q + 1));
    return redirect(req, location);
  }
  const std::string& path = target.path;
  if (path == "/workspace/file") return redirect(req, "/workspace/file/");
  bool file = path.compare(0, kFilePrefix.size(), kFilePrefix) == 0;
  if (!file && path != "/workspace/rename" && path != kNotifications)
    return plain(req, http::status::not_found, "404 page not found\n");
  return checkSecret(req, target);
}

// Everything but the websocket upgrade, once RefuseHeader let it pass.
Reply Route(const Request& req, const Target& target) {
  const std::string& path = target.path;
  // The handlers get the path without the prefix: "/workspace/file/a/b" gives "a/b", and the
  // prefix alone gives an empty path, the workspace itself. Neither host nor secret is checked
  // again here.
  if (path.compare(0, kFilePrefix.size(), kFilePrefix) == 0) return fileRoute(req, path.substr(kFilePrefix.size()));
  if (path == "/workspace/rename") return renameRoute(req);
  // Of the routes RefuseHeader lets through, only the notifications are left, asked for without an
  // upgrade.
  Logf("upgrade:websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header");
  return {ErrorResponse(req, 400, "")};
}

bool IsNotificationUpgrade(const Request& req, const Target& target) {
  return target.path == kNotifications && beast::websocket::is_upgrade(req);
}

// The host, the secret and the origin rule; then the websocket takes over
// the connection.
std::optional<Response> UpgradeRefusal(const Request& req, const Target& target) {
  if (auto refused = refuseHost(req)) return refused;
  if (auto refused = checkSecret(req, target)) return refused;
  std::string origin(FieldValue(req, http::field::origin));
  // CORS does not cover websockets, so a foreign origin has to be refused here rather than left to
  // the browser. A request without Origin passes, as clients other than browsers send none; in
  // "dev" every origin does.
  if (!origin.empty() && devEnv() != "dev" && !loopbackOrigin(origin) && origin != serverOrigin())
    return ErrorResponse(req, 403, "upgrade:websocket: request origin not allowed by Upgrader.CheckOrigin");
  return std::nullopt;
}

}  // namespace devserver
