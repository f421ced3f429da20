#include "utils/proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/socket.h>

#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "platform/url_host.h"
#include "platform/unique_fd.h"
#include "utils/listen_all.h"
#include "utils/proxy_env.h"
#include "utils/socket_deadline.h"

namespace utils {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderBytes = 64 * 1024;

struct Origin {
  std::string scheme, host, port;
  std::string hostHeader() const {
    bool defaultPort = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    return defaultPort ? host : host + ":" + port;
  }
};

std::optional<Origin> parseOrigin(const std::string& uri, std::string* error) {
  size_t sep = uri.find("://");
  if (sep == std::string::npos) {
    *error = "missing scheme";
    return std::nullopt;
  }
  Origin o;
  o.scheme = uri.substr(0, sep);
  if (o.scheme != "http" && o.scheme != "https") {
    *error = "unsupported scheme " + o.scheme;
    return std::nullopt;
  }
  std::string rest = uri.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    o.host = rest.substr(0, colon);
    o.port = rest.substr(colon + 1);
  } else {
    o.host = rest;
    o.port = o.scheme == "https" ? "443" : "80";
  }
  if (o.host.size() > 1 && o.host.front() == '[') o.host = o.host.substr(1, o.host.size() - 2);
  if (o.host.empty()) {
    *error = "missing host";
    return std::nullopt;
  }
  return o;
}

// Copies one message, header already read by p, from input to output in
// chunks, whatever its length; each read of input has readLimit.
template <bool isRequest, class Out, class In>
void relay(Out& output, In& input, beast::flat_buffer& buffer, http::parser<isRequest, http::buffer_body>& p,
           beast::error_code& ec, SocketDeadline& inputDeadline, std::chrono::milliseconds readLimit) {
  char buf[16384];
  http::serializer<isRequest, http::buffer_body> sr{p.get()};
  http::write_header(output, sr, ec);
  if (ec) return;
  while (!p.is_done()) {
    p.get().body().data = buf;
    p.get().body().size = sizeof buf;
    inputDeadline.Arm(readLimit);
    http::read(input, buffer, p, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return;
    p.get().body().size = sizeof buf - p.get().body().size;
    p.get().body().data = buf;
    p.get().body().more = !p.is_done();
    http::write(output, sr, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return;
  }
  if (!sr.is_done()) {
    p.get().body().data = nullptr;
    p.get().body().size = 0;
    p.get().body().more = false;
    http::write(output, sr, ec);
    if (ec == http::error::need_buffer) ec = {};
  }
}

// The relay's own answer to a request it does not pass on. An answer to
// HEAD has the length of its text and not the text: the request line tells
// the method even when the header then could not be read.
void answer(tcp::socket& client, unsigned version, http::verb method, http::status status, const std::string& body) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = body;
  res.prepare_payload();
  res.keep_alive(false);
  beast::error_code ec;
  if (method == http::verb::head) {
    http::response_serializer<http::string_body> sr(res);
    http::write_header(client, sr, ec);
    return;
  }
  http::write(client, res, ec);
}

// Copies until from ends or fails, then shuts both down, which also wakes
// the copier of the other direction; the sockets close when both are done.
// Every byte either way puts off the idle deadline, which both copiers share.
void pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, SocketDeadline& idle,
          std::chrono::milliseconds idleLimit) {
  char buf[16384];
  beast::error_code ec;
  for (;;) {
    size_t n = from->read_some(asio::buffer(buf), ec);
    if (ec) break;
    idle.Arm(idleLimit);
    asio::write(*to, asio::buffer(buf, n), ec);
    if (ec) break;
  }
  from->shutdown(tcp::socket::shutdown_both, ec);
  to->shutdown(tcp::socket::shutdown_both, ec);
}

// Resolves and connects within the limit.
beast::error_code dial(tcp::socket& socket, const std::string& host, const std::string& port,
                       std::chrono::milliseconds limit) {
  asio::io_context& ioc = static_cast<asio::io_context&>(socket.get_executor().context());
  tcp::resolver resolver(ioc);
  asio::steady_timer timer(ioc, limit);
  beast::error_code result;
  bool done = false, timedOut = false;
  timer.async_wait([&](beast::error_code ec) {
    if (ec || done) return;
    timedOut = true;
    resolver.cancel();
    beast::error_code ignored;
    socket.close(ignored);
  });
  resolver.async_resolve(host, port, [&](beast::error_code ec, const tcp::resolver::results_type& results) {
    if (ec || timedOut) {
      done = true;
      result = ec;
      timer.cancel();
      return;
    }
    asio::async_connect(socket, results, [&](beast::error_code ec, const tcp::endpoint&) {
      done = true;
      result = ec;
      timer.cancel();
    });
  });
  ioc.run();
  return timedOut ? beast::error_code(asio::error::timed_out) : result;
}

// A port's number; 0 when the text is none.
int portNumber(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  int n = std::stoi(text);
  return n <= 65535 ? n : 0;
}

// buffered: what the client sent behind the request, for the target.
void tunnel(tcp::socket client, const http::request_header<>& req, beast::flat_buffer& buffered,
            const Origin& target, const ProxyLimits& limits) {
  // "host:port", "[v6]:port", or a host alone for port 443.
  std::string where(req.target()), host = where, port = "443";
  size_t close = !where.empty() && where.front() == '[' ? where.find(']') : std::string::npos;
  size_t colon = where.rfind(':');
  if (close != std::string::npos) {
    host = where.substr(1, close - 1);
    if (close + 1 < where.size()) port = where[close + 1] == ':' ? where.substr(close + 2) : "";
  } else if (colon != std::string::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  // Only to the dashboard itself: its host's other ports are no business of
  // the dashboard's pages.
  if (host != target.host || portNumber(port) == 0 || portNumber(port) != portNumber(target.port)) {
    answer(client, req.version(), req.method(), http::status::forbidden,
           "CONNECT is only allowed to " + target.host + ":" + target.port + "\n");
    return;
  }
  asio::io_context dialContext;  // outlives the upstream socket
  tcp::socket upstream(dialContext);
  beast::error_code ec = dial(upstream, host, port, limits.dial);
  if (ec) {
    answer(client, req.version(), req.method(), http::status::service_unavailable,
           platform::Sprintf("dial tcp %s: %s", where, ec.message()));
    return;
  }
  std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  asio::write(client, asio::buffer(ok), ec);
  if (!ec && buffered.size() > 0) asio::write(upstream, buffered.data(), ec);
  if (ec) return;
  auto a = std::make_shared<tcp::socket>(std::move(client));
  auto b = std::make_shared<tcp::socket>(std::move(upstream));
  // Shuts the client down, which ends both copiers; goes before the sockets.
  SocketDeadline idle(a->native_handle());
  idle.Arm(limits.idle);
  std::thread t([a, b, &idle, &limits] { pipe(b, a, idle, limits.idle); });
  pipe(a, b, idle, limits.idle);
  t.join();
}

// Whether the parser refused what it read (the client's fault), rather than
// the socket failing.
bool parseError(const beast::error_code& ec) {
  return ec.category() == beast::error_code(http::error::bad_chunk).category() &&
         ec != http::error::partial_message && ec != http::error::end_of_stream;
}

// False when the target gave no answer; a request body the parser refuses
// is answered 400.
template <class Stream>
bool forwardOn(Stream& upstream, SocketDeadline& deadline, tcp::socket& client, beast::flat_buffer& clientBuffer,
               http::request_parser<http::buffer_body>& reqParser, const ProxyLimits& limits,
               beast::error_code& ec) {
  // The relay takes the body whatever the target would say: the client
  // hears so at once rather than when its own wait runs out, and the target
  // is not asked.
  auto& req = reqParser.get();
  std::string expect(req[http::field::expect]);
  for (char& c : expect) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (expect == "100-continue" && req.version() >= 11 && !reqParser.is_done()) {
    req.erase(http::field::expect);
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::write(client, asio::buffer(kContinue), ec);
    if (ec) return false;
  }
  {
    SocketDeadline clientDeadline(client.native_handle());
    relay<true>(upstream, client, clientBuffer, reqParser, ec, clientDeadline, limits.read);
  }
  if (ec && parseError(ec)) {
    answer(client, reqParser.get().version(), reqParser.get().method(), http::status::bad_request, "400 Bad Request");
    return true;
  }
  if (ec) return false;
  beast::flat_buffer upBuffer;
  // Interim answers (103 Early Hints, a 100 all the same) come before the
  // answer; only that is relayed.
  std::optional<http::response_parser<http::buffer_body>> resParser;
  do {
    resParser.emplace();
    resParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (req.method() == http::verb::head) resParser->skip(true);
    deadline.Arm(limits.read);
    http::read_header(upstream, upBuffer, *resParser, ec);
    if (ec) return false;
  } while (resParser->get().result_int() / 100 == 1 && resParser->get().result_int() != 101);
  resParser->get().keep_alive(false);
  relay<false>(client, upstream, upBuffer, *resParser, ec, deadline, limits.read);
  return true;
}

// Asks the proxy for a tunnel to host:port on the connected socket.
beast::error_code proxyConnect(beast::tcp_stream& stream, SocketDeadline& deadline, const ProxyServer& proxy,
                               const std::string& host, const std::string& port, std::chrono::milliseconds limit) {
  std::string authority = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  http::request<http::empty_body> req{http::verb::connect, authority, 11};
  req.set(http::field::host, authority);
  if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
  beast::error_code ec;
  deadline.Arm(limit);
  http::write(stream, req, ec);
  if (ec) return ec;
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> res;
  res.skip(true);
  http::read_header(stream, buffer, res, ec);
  deadline.Disarm();
  if (ec) return ec;
  if (res.get().result_int() / 100 != 2) return beast::error_code(asio::error::connection_refused);
  return {};
}

ssl::context& tlsContext() {
  static ssl::context* ctx = [] {
    auto* c = new ssl::context(ssl::context::tls_client);
    c->set_default_verify_paths();
    if (const char* bundle = std::getenv("AWS_CA_BUNDLE"); bundle && *bundle) {
      beast::error_code ec;
      c->load_verify_file(bundle, ec);
    }
    c->set_verify_mode(ssl::verify_peer);
    return c;
  }();
  return *ctx;
}

// gotRequest: called once the request's header has come.
void serve(tcp::socket client, const Origin& target, const ProxyLimits& limits,
           const std::function<void()>& gotRequest) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  http::request_parser<http::buffer_body> reqParser;
  reqParser.body_limit(std::numeric_limits<std::uint64_t>::max());
  reqParser.header_limit(kHeaderBytes);
  {
    SocketDeadline headerDeadline(client.native_handle());
    headerDeadline.Arm(limits.header);
    http::read_header(client, buffer, reqParser, ec);
    headerDeadline.Disarm();
    if (!ec) gotRequest();
    if (ec) {
      if (headerDeadline.Expired() || ec == http::error::end_of_stream) return;
      if (ec == http::error::header_limit)
        answer(client, 11, reqParser.get().method(), http::status::request_header_fields_too_large,
               "431 Request Header Fields Too Large");
      else if (ec != asio::error::eof && ec != asio::error::connection_reset)
        answer(client, 11, reqParser.get().method(), http::status::bad_request, "400 Bad Request");
      return;
    }
  }
  auto& req = reqParser.get();
  // Which one the target would read is anyone's guess.
  if (req.count(http::field::host) > 1) {
    answer(client, req.version(), req.method(), http::status::bad_request,
           "400 Bad Request: more than one Host header");
    return;
  }
  if (req.method() == http::verb::connect) {
    tunnel(std::move(client), req, buffer, target, limits);
    return;
  }
  // An absolute-form target ("http://host/path") keeps only its path and
  // query: the request goes to the target whatever host it names.
  std::string path(req.target());
  if (!path.empty() && path[0] != '/') {
    if (size_t sep = path.find("://"); sep != std::string::npos) {
      size_t rest = path.find_first_of("/?", sep + 3);
      path = rest == std::string::npos ? "/" : (path[rest] == '?' ? "/" : "") + path.substr(rest);
      req.target(path);
    }
  }
  req.set(http::field::host, target.hostHeader());
  req.keep_alive(false);
  auto via = ProxyFromEnvironment(target.scheme, target.host);
  if (!via) {
    answer(client, req.version(), req.method(), http::status::service_unavailable, via.error().message);
    return;
  }
  const std::optional<ProxyServer>& proxy = *via;
  if (proxy && target.scheme == "http") {
    // Through a proxy, a plain request names the whole address.
    req.target("http://" + target.hostHeader() + std::string(req.target()));
    if (!proxy->authorization.empty()) req.set(http::field::proxy_authorization, proxy->authorization);
  }
  asio::io_context upstreamContext;  // outlives the upstream streams
  std::string failure;
  bool answered = false;
  auto connectUpstream = [&](beast::tcp_stream& stream) -> bool {
    const std::string& host = proxy ? proxy->host : target.host;
    const std::string& port = proxy ? proxy->port : target.port;
    ec = dial(stream.socket(), host, port, limits.dial);
    if (ec) {
      failure = platform::Sprintf(proxy ? "proxyconnect tcp %s:%s: %s" : "dial tcp %s:%s: %s", host, port, ec.message());
      return false;
    }
    return true;
  };
  if (target.scheme == "https") {
    beast::ssl_stream<beast::tcp_stream> upstream(upstreamContext, tlsContext());
    if (connectUpstream(beast::get_lowest_layer(upstream))) {
      SocketDeadline live(beast::get_lowest_layer(upstream).socket().native_handle());
      if (proxy) {
        ec = proxyConnect(beast::get_lowest_layer(upstream), live, *proxy, target.host, target.port, limits.read);
        if (ec) failure = platform::Sprintf("proxyconnect tcp %s:%s: %s", proxy->host, proxy->port,
                                            live.Expired() ? "i/o timeout" : ec.message());
      }
      if (failure.empty()) {
        SSL_set_tlsext_host_name(upstream.native_handle(), target.host.c_str());
        upstream.set_verify_callback(ssl::host_name_verification(target.host));
        live.Arm(limits.read);
        upstream.handshake(ssl::stream_base::client, ec);
        live.Disarm();
        if (ec) failure = live.Expired() ? "TLS handshake timeout" : ec.message();
      }
      if (failure.empty()) {
        answered = forwardOn(upstream, live, client, buffer, reqParser, limits, ec);
        if (ec && !answered) failure = live.Expired() ? "timeout awaiting response headers" : ec.message();
      }
    }
  } else {
    beast::tcp_stream upstream(upstreamContext);
    if (connectUpstream(upstream)) {
      SocketDeadline live(upstream.socket().native_handle());
      answered = forwardOn(upstream, live, client, buffer, reqParser, limits, ec);
      if (ec && !answered) failure = live.Expired() ? "timeout awaiting response headers" : ec.message();
    }
  }
  if (!answered && !failure.empty())
    answer(client, req.version(), req.method(), http::status::service_unavailable, failure);
  client.shutdown(tcp::socket::shutdown_send, ec);
}

void warn(const std::string& target, const std::string& error) {
  fatal::ColorError(fatal::YellowText.Wrap("WARNING: Cannot proxy %s: %s\n"), target, error);
}

// The threads that serve connections, at most bound at once. One that ends
// is joined at the next start; when serving ends the rest are cut off (their
// clients' sockets shut down, through a descriptor of our own) and joined.
class Workers {
 public:
  explicit Workers(size_t bound) : bound_(bound) {}
  ~Workers() {
    std::list<Worker> all;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (Worker& w : workers_)
        if (!w.done) ::shutdown(w.client.get(), SHUT_RDWR);
      all.splice(all.end(), workers_);
    }
    all.clear();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Waits until one more may be served. At the bound the connection that has
  // waited longest for its request is closed to make room; when every one
  // has its request, the first to end makes it. False when a stop came first.
  bool MakeRoom(std::stop_token stop) {
    std::list<Worker> ended;
    std::unique_lock<std::mutex> lock(mu_);
    bool free = cv_.wait(lock, stop, [&] {
      if (live_ < bound_) return true;
      bool closing = false;
      for (Worker& w : workers_)
        if (!w.done && w.evicted) closing = true;
      if (!closing)
        for (Worker& w : workers_)  // oldest first
          if (!w.done && w.waiting) {
            w.evicted = true;
            ::shutdown(w.client.get(), SHUT_RDWR);
            break;
          }
      return false;
    });
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) ended.splice(ended.end(), workers_, it);
      it = next;
    }
    lock.unlock();
    return free;  // ended joins here, outside the lock
  }

  // fn gets the socket and what to call once the request's header has come.
  void Start(tcp::socket socket, std::function<void(tcp::socket, const std::function<void()>&)> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = workers_.emplace(workers_.end());
    it->client.reset(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0));
    ++live_;
    it->thread = std::jthread([this, it, s = std::move(socket), fn = std::move(fn)]() mutable {
      std::function<void()> gotRequest = [this, it] {
        std::lock_guard<std::mutex> lock(mu_);
        it->waiting = false;
      };
      // A request that makes the relay throw ends its connection only.
      try {
        fn(std::move(s), gotRequest);
      } catch (const std::exception&) {
      }
      std::lock_guard<std::mutex> lock(mu_);
      it->client.reset();  // the last descriptor of the socket: the client sees the close now
      it->done = true;
      --live_;
      cv_.notify_all();
    });
  }

 private:
  struct Worker {
    platform::UniqueFd client;
    bool waiting = true;   // for its request's header
    bool evicted = false;  // shut down to make room
    bool done = false;
    std::jthread thread;  // last: joined before the rest goes
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::list<Worker> workers_;
  size_t live_ = 0;
  const size_t bound_;
};

}  // namespace

void Proxy(const std::string& target, const std::string& bindHost, int port, const ProxyLimits& limits,
           std::stop_token stop, const std::function<void(int port)>& listening) {
  std::string error;
  std::optional<Origin> origin = parseOrigin(target, &error);
  if (!origin) {
    fatal::Error("Cannot parse uri '%s': %s\n", target, error);
    fatal::Exit(1);
  }
  asio::io_context ioc;
  auto bound = ListenAll(ioc, {bindHost}, port);
  if (!bound) {
    warn(target, bound.error().message);
    return;
  }
  std::vector<std::unique_ptr<tcp::acceptor>>& acceptors = bound->acceptors;
  if (listening) listening(bound->port);
  // Wakes the blocked accepts: the loops then see the stop.
  std::stop_source ending;
  auto wakeAll = [&acceptors] {
    for (auto& a : acceptors) ::shutdown(a->native_handle(), SHUT_RDWR);
  };
  std::stop_callback onStop(stop, [&ending] { ending.request_stop(); });
  std::stop_callback onEnd(ending.get_token(), wakeAll);
  Workers workers(std::max<size_t>(limits.connections, 1));
  std::mutex warnMu;
  // One loop at a time takes the room it needs, so the bound holds.
  std::mutex startMu;
  auto acceptLoop = [&](tcp::acceptor& acceptor) {
    std::chrono::milliseconds backoff{0};
    beast::error_code ec;
    for (;;) {
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      if (ending.stop_requested()) return;
      if (ec) {
        if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) continue;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
            ec.value() == ENFILE) {
          backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                         : std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(1));
          std::this_thread::sleep_for(backoff);
          continue;
        }
        {
          std::lock_guard<std::mutex> g(warnMu);
          if (!ending.stop_requested()) warn(target, "accept: " + ec.message());
        }
        ending.request_stop();
        return;
      }
      backoff = {};
      // Room is made once someone is there to take it.
      std::lock_guard<std::mutex> g(startMu);
      if (!workers.MakeRoom(ending.get_token())) return;
      workers.Start(std::move(socket), [o = *origin, limits](tcp::socket s, const std::function<void()>& gotRequest) {
        serve(std::move(s), o, limits, gotRequest);
      });
    }
  };
  std::vector<std::jthread> others;
  for (size_t i = 1; i < acceptors.size(); ++i) others.emplace_back([&, i] { acceptLoop(*acceptors[i]); });
  acceptLoop(*acceptors[0]);
  ending.request_stop();
  others.clear();
}

}  // namespace utils
