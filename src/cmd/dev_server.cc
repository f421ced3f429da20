// corbelix dev-server: the command, the listener, the router, the secret
// check and CORS.
#include "cmd/dev_server.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <thread>

#include "cmd/command.h"
#include "cmd/root.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/endpoints.h"
#include "platform/format.h"

namespace cmd {

DevServerArgs devServerArgs;

std::string envOrigin() {
  if (const char* origin = std::getenv("_CORBELIX_DASHBOARD_ORIGIN"); origin && *origin) return origin;
  const char* env = std::getenv("_CORBELIX_ENV");
  std::string e = env ? env : "";
  if (e.empty() || e == "prod") return "https://" + platform::DashboardHost();
  if (e == "dev") return "http://localhost:3002";
  return "https://" + e + "-" + platform::DashboardHost();
}

namespace devserver {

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
  Response res{http::status::moved_permanently, req.version()};
  res.set(http::field::location, location);
  if (req.method() == http::verb::get || req.method() == http::verb::head) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<a href=\"" + location + "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

bool isDigits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  int port = std::atoi(std::string(s).c_str());
  return port > 0 && port < 65536;
}

// "http://localhost" and "http://localhost:<port>" only.
bool loopbackOrigin(std::string_view origin) {
  constexpr std::string_view prefix = "http://localhost";
  if (origin.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = origin.substr(prefix.size());
  return rest.empty() || (rest[0] == ':' && isDigits(rest.substr(1)));
}

std::string devEnv() {
  const char* env = std::getenv("_CORBELIX_ENV");
  return env ? env : "";
}

// The allowed origin for a request's Origin.
std::string allowedOrigin(const std::string& origin) {
  if (devEnv() == "dev") return origin;
  if (loopbackOrigin(origin)) return origin;
  return envOrigin();
}

void addCORSAllowOrigin(Response& res, const std::string& origin) {
  res.set(http::field::access_control_allow_origin, allowedOrigin(origin));
  res.set(http::field::access_control_max_age, "86400");
}

// Host names the server answers to: the loopback names and the bind host,
// with or without a port.
bool allowedHost(boost::beast::string_view host) {
  std::string h(host);
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos) return false;
    std::string rest = h.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && isDigits(rest.substr(1)))) return false;
    h = h.substr(1, close - 1);
  } else if (size_t colon = h.rfind(':'); colon != std::string::npos) {
    if (!isDigits(h.substr(colon + 1))) return false;
    h = h.substr(0, colon);
  }
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bind = devServerArgs.bindHost;
  for (char& c : bind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!bind.empty() && bind.front() == '[' && bind.back() == ']') bind = bind.substr(1, bind.size() - 2);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || (!bind.empty() && h == bind);
}

// The secret check; empty when the request may go on.
std::optional<Response> checkSecret(const Request& req, const Target& target) {
  if (devServerArgs.disableAuth || req.method() == http::verb::options) return std::nullopt;
  std::string presented(req[http::field::authorization]);
  if (presented.empty()) {
    auto it = target.query.find("Authorization");
    if (it != target.query.end()) presented = it->second;
  }
  const std::string& secret = devServerArgs.secret;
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

Response fileRoute(const Request& req, const std::string& path) {
  std::string origin(req[http::field::origin]);
  Response res;
  switch (req.method()) {
    case http::verb::get:
    case http::verb::head:
      res = ServeStatic(req, path, devServerArgs.workspace);
      res.set(http::field::cache_control, "no-cache");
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
  addCORSAllowOrigin(res, origin);
  return res;
}

Response renameRoute(const Request& req) {
  std::string origin(req[http::field::origin]);
  Response res;
  if (req.method() == http::verb::options) {
    res = Response{http::status::ok, req.version()};
    res.set(http::field::access_control_allow_methods, "POST");
    res.set(http::field::access_control_allow_headers, "Content-Type, Content-Length, Authorization");
  } else if (req.method() == http::verb::post) {
    res = RenameFile(req, devServerArgs.workspace);
  } else {
    res = notAllowed(req);
  }
  addCORSAllowOrigin(res, origin);
  return res;
}

constexpr std::string_view kFilePrefix = "/workspace/file/";
constexpr std::string_view kNotifications = "/workspace/notifications";

// Everything but the websocket upgrade.
Response route(const Request& req, const Target& target) {
  if (!allowedHost(req[http::field::host]))
    return ErrorResponse(req, 403, platform::Sprintf("Invalid request: host '%s' not allowed",
                                                     std::string(req[http::field::host])));
  std::string clean = RouterClean(target.path);
  if (clean != target.path) {
    std::string location = clean;
    std::string t(req.target());
    if (size_t q = t.find('?'); q != std::string::npos) location += t.substr(q);
    return redirect(req, location);
  }
  const std::string& path = target.path;
  if (path == "/workspace/file") return redirect(req, "/workspace/file/");
  bool file = path.compare(0, kFilePrefix.size(), kFilePrefix) == 0;
  if (!file && path != "/workspace/rename" && path != kNotifications)
    return plain(req, http::status::not_found, "404 page not found\n");
  if (auto refused = checkSecret(req, target)) return *refused;
  if (file) return fileRoute(req, path.substr(kFilePrefix.size()));
  if (path == "/workspace/rename") return renameRoute(req);
  Logf("upgrade:websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header");
  return ErrorResponse(req, 400, "");
}

// An upgrade to the notifications route: the host, the secret and the origin
// rule, then the websocket takes over the connection. False: answered here.
std::optional<Response> upgradeRefusal(const Request& req, const Target& target) {
  if (!allowedHost(req[http::field::host]))
    return ErrorResponse(req, 403, platform::Sprintf("Invalid request: host '%s' not allowed",
                                                     std::string(req[http::field::host])));
  if (auto refused = checkSecret(req, target)) return refused;
  std::string origin(req[http::field::origin]);
  if (!origin.empty() && devEnv() != "dev" && !loopbackOrigin(origin) && origin != envOrigin())
    return ErrorResponse(req, 403, "upgrade:websocket: request origin not allowed by Upgrader.CheckOrigin");
  return std::nullopt;
}

void serveConnection(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    Request req = parser.release();
    auto target = ParseTarget(std::string(req.target()));
    Response res;
    if (!target) {
      res = plain(req, http::status::bad_request, "400 Bad Request");
    } else if (target->path == kNotifications && beast::websocket::is_upgrade(req)) {
      auto refused = upgradeRefusal(req, *target);
      if (!refused) {
        AcceptNotifications(std::move(socket), std::move(req));
        return;
      }
      res = std::move(*refused);
    } else {
      res = route(req, *target);
    }
    res.keep_alive(req.keep_alive());
    bool head = req.method() == http::verb::head;
    res.prepare_payload();
    if (res.result() == http::status::no_content || res.result() == http::status::not_modified)
      res.erase(http::field::content_length);
    if (head) {
      // The length of what a GET would give, without the bytes.
      auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
      http::response_serializer<http::string_body> sr{res};
      http::write_header(socket, sr, ec);
    } else {
      http::write(socket, res, ec);
    }
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

[[noreturn]] void logFatal(const std::string& message) {
  Logf(message);
  fatal::Exit(1);
}

bool loopbackName(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]" ||
         host.rfind("127.", 0) == 0;
}

Command devServerCmd;

Registration reg("dev_server", [] {
  devServerCmd.Use = "dev-server";
  devServerCmd.Short = "Run local development server";
  devServerCmd.Long = "Run a development server to serve stack contents for local editing";
  devServerCmd.Hidden = true;
  FlagSet& f = devServerCmd.PersistentFlags();
  f.String("workspace", "", ".", "Workspace to serve files from");
  f.String("host", "", "127.0.0.1", "Local hostname or IP address to bind to");
  f.Bool("disable-auth", "", false, "Disable authentication").SetHidden(true);
  f.String("secret", "", "", "Shared secret string");
  f.Bool("from-plugin", "", false, "Started by IDE plugin").SetHidden(true);
  devServerCmd.ArgumentHook = [](Command& c, const Args&) -> platform::Status {
    std::error_code ec;
    std::filesystem::path ws = std::filesystem::absolute(c.Flags().GetString("workspace"), ec);
    devServerArgs.workspace = ec ? "" : ws.lexically_normal().string();
    while (devServerArgs.workspace.size() > 1 && devServerArgs.workspace.back() == '/')
      devServerArgs.workspace.pop_back();
    devServerArgs.disableAuth = c.Flags().GetBool("disable-auth");
    devServerArgs.secret = c.Flags().GetString("secret");
    devServerArgs.fromPlugin = c.Flags().GetBool("from-plugin");
    devServerArgs.bindHost = c.Flags().GetString("host");
    if (devServerArgs.secret.empty() && !devServerArgs.disableAuth)
      return platform::Error{"Missing --secret parameter", {}};
    if (devServerArgs.disableAuth && !loopbackName(devServerArgs.bindHost))
      return platform::Error{"--disable-auth is only allowed on a loopback host", {}};
    if (devServerArgs.fromPlugin) devServerArgs.quiet = true;
    return {};
  };
  devServerCmd.RunHook = [](Command&, const Args&) { devServer(); };
  RootCmd.AddCommand(&devServerCmd);
});

}  // namespace
}  // namespace devserver

void devServer() {
  using namespace devserver;
  corbelixApi::CheckCLIVersion();
  WatchFiles(devServerArgs.workspace);

  asio::io_context ioc;
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  std::string host = devServerArgs.bindHost;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto results = resolver.resolve(host, "0", ec);
  if (ec) logFatal(platform::Sprintf("listen tcp %s:: %s", devServerArgs.bindHost, ec.message()));
  tcp::endpoint endpoint;
  bool found = false;
  for (const auto& r : results) {
    if (!found || (r.endpoint().address().is_v4() && !endpoint.address().is_v4())) endpoint = r.endpoint();
    found = true;
  }
  if (!found) logFatal(platform::Sprintf("listen tcp %s:: no such host", devServerArgs.bindHost));
  tcp::acceptor acceptor(ioc);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) logFatal(platform::Sprintf("listen tcp %s:: %s", devServerArgs.bindHost, ec.message()));
  int port = acceptor.local_endpoint().port();

  if (!devServerArgs.quiet) {
    std::string secretPart = devServerArgs.secret.empty() ? "" : "&secret=" + devServerArgs.secret;
    std::string text = platform::Sprintf(
        "Open %v/local?port=%v&templatepath=template.yaml%s to start\nediting.\n\nReplace 'template.yaml' with the "
        "location of your template within the current\ndirectory if your template is located elsewhere.\n\t",
        envOrigin(), port, secretPart);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  if (devServerArgs.fromPlugin) {
    std::fputs(std::to_string(port).c_str(), stdout);
    std::fflush(stdout);
    // The plug-in reads to the end of our output; later writes go nowhere.
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  if (devServerArgs.channel) devServerArgs.channel(port);

  for (;;) {
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    if (ec) {
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      logFatal(platform::Sprintf("accept tcp: %s", ec.message()));
    }
    std::thread([s = std::move(socket)]() mutable { serveConnection(std::move(s)); }).detach();
  }
}

}  // namespace cmd
