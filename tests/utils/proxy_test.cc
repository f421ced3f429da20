// The dashboard proxy: forwarding to an https target, the CONNECT tunnel (bytes both ways to the dashboard
// itself, and only there), the dial and idle limits, the bound of connections, and what it refuses to parse.
#include "utils/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "cli_runner.h"
#include "scoped_env.h"

namespace {

using namespace std::chrono_literals;

// A loopback TCP socket: listening with a backlog, or connected to a port.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }

  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  static Socket listen(int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd, backlog) != 0)
      throw std::runtime_error("listen");
    return s;
  }
  static Socket connect(int port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    s.patient();
    return s;
  }
  Socket accept() const {
    Socket s(::accept(fd, nullptr, nullptr));
    s.patient();
    return s;
  }
  // A read that would hang fails the test instead.
  void patient() const {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  int port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  void send(const std::string& data) const {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<size_t>(n);
    }
  }
  // Up to n bytes; fewer when the peer closes or nothing comes for 5 s.
  std::string read(size_t n) const {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
      ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Whether the peer closed (as opposed to going quiet).
  bool closed() const {
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
  }
};

// The proxy, served on a thread of this process until the test lets go of
// it; ready once it accepts.
class RunningProxy {
 public:
  explicit RunningProxy(const std::string& target, utils::ProxyLimits limits = {}) : port(testsupport::FreePort()) {
    thread_ = std::jthread(
        [target, limits, p = port](std::stop_token stop) { utils::Proxy(target, "127.0.0.1", p, limits, stop); });
    for (int i = 0; i < 200; ++i) {
      try {
        Socket::connect(port);
        return;
      } catch (const std::exception&) {
        std::this_thread::sleep_for(10ms);
      }
    }
    throw std::runtime_error("the proxy never listened");
  }

  const int port;

 private:
  std::jthread thread_;
};

const std::string kEstablished = "HTTP/1.1 200 OK\r\n\r\n";

TEST(ProxyConnect, TunnelsToTheDashboardHostBothWays) {
  // The dashboard host's other service: greets, echoes, and once it has
  // everything says goodbye and closes.
  std::string payload(1 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  const std::string early = "sent with the request";
  Socket upstream = Socket::listen(8);
  std::thread server([&] {
    int fd = ::accept(upstream.fd, nullptr, nullptr);
    Socket peer(fd);
    peer.send("hello\n");
    std::string got = peer.read(early.size() + payload.size());
    peer.send(got);
    peer.send("bye\n");
  });
  RunningProxy proxy("https://127.0.0.1:" + std::to_string(upstream.port()));

  Socket client = Socket::connect(proxy.port);
  // Bytes the client sends right behind the request reach the target too.
  client.send("CONNECT 127.0.0.1:" + std::to_string(upstream.port()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + early);
  EXPECT_EQ(client.read(kEstablished.size()), kEstablished);
  EXPECT_EQ(client.read(6), "hello\n");
  std::thread writer([&] { client.send(payload); });
  std::string echoed = client.read(early.size() + payload.size());
  writer.join();
  EXPECT_EQ(echoed.size(), early.size() + payload.size());
  EXPECT_TRUE(echoed == early + payload);
  EXPECT_EQ(client.read(4), "bye\n");
  // The target's close reaches the client while the client is silent.
  EXPECT_TRUE(client.closed());
  server.join();
}

TEST(ProxyConnect, DialGivesUpAtTheLimit) {
  // A listener whose one-slot queue is full drops every further attempt.
  Socket blackhole = Socket::listen(0);
  Socket filler = Socket::connect(blackhole.port());
  utils::ProxyLimits limits;
  limits.dial = 300ms;
  RunningProxy proxy("https://127.0.0.1:" + std::to_string(blackhole.port()), limits);
  Socket client = Socket::connect(proxy.port);
  client.send("CONNECT 127.0.0.1:" + std::to_string(blackhole.port()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer = client.read(4096);  // fails after 5 s without an answer
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("dial tcp 127.0.0.1:" + std::to_string(blackhole.port())), std::string::npos) << answer;
}

TEST(ProxyConnect, OnlyToTheDashboardsOwnHostAndPort) {
  Socket dashboard = Socket::listen(8);
  Socket other = Socket::listen(8);
  const std::string port = std::to_string(dashboard.port());
  RunningProxy proxy("https://127.0.0.1:" + port);
  for (const std::string& where : std::vector<std::string>{"example.com:443", "example.com:" + port, "127.0.0.1:" + std::to_string(other.port()),
                                  "127.0.0.1", "127.0.0.1:", "127.0.0.1:x" + port, "[::1]:" + port}) {
    SCOPED_TRACE(where);
    Socket client = Socket::connect(proxy.port);
    client.send("CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n\r\n");
    std::string answer = client.read(4096);
    EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
    EXPECT_NE(answer.find("CONNECT is only allowed to 127.0.0.1:" + port), std::string::npos) << answer;
  }
}

TEST(ProxyConnect, AnIdleTunnelIsClosedAtTheIdleLimit) {
  Socket upstream = Socket::listen(8);
  std::thread server([&] {
    Socket peer = upstream.accept();
    peer.send(peer.read(5));
    EXPECT_TRUE(peer.closed());  // then silent, until the relay closes
  });
  utils::ProxyLimits limits;
  limits.idle = 200ms;
  RunningProxy proxy("https://127.0.0.1:" + std::to_string(upstream.port()), limits);
  Socket client = Socket::connect(proxy.port);
  client.send("CONNECT 127.0.0.1:" + std::to_string(upstream.port()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.read(kEstablished.size()), kEstablished);
  client.send("hello");
  EXPECT_EQ(client.read(5), "hello");
  EXPECT_TRUE(client.closed());
  server.join();
}

TEST(Proxy, AtTheBoundTheConnectionWaitingLongestMakesRoom) {
  httplib::Server dashboard;
  dashboard.Get("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  int dashboardPort = dashboard.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { dashboard.listen_after_bind(); });
  utils::ProxyLimits limits;
  limits.connections = 3;
  limits.header = 10min;  // silent clients stay, but for the bound
  RunningProxy proxy("http://127.0.0.1:" + std::to_string(dashboardPort), limits);
  std::vector<Socket> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(Socket::connect(proxy.port));
  silent[2].send("GET /ec");  // one that has begun its request waits for it too
  Socket client = Socket::connect(proxy.port);
  client.send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer = client.read(1 << 16);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_TRUE(silent[0].closed());
  for (int i : {1, 2}) {
    char c;
    EXPECT_EQ(::recv(silent[i].fd, &c, 1, MSG_DONTWAIT), -1) << i;  // still open, still silent
  }
  dashboard.stop();
  serving.join();
}

TEST(ProxyForward, AnswersWhatItCannotParse400) {
  httplib::Server dashboard;
  dashboard.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  int dashboardPort = dashboard.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { dashboard.listen_after_bind(); });
  RunningProxy proxy("http://127.0.0.1:" + std::to_string(dashboardPort));
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"two Host headers", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: elsewhere.example\r\nContent-Length: 0\r\n\r\n"},
      {"a CONNECT with two Host headers",
       "CONNECT 127.0.0.1:" + std::to_string(dashboardPort) + " HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"a chunk size past 2^64",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket client = Socket::connect(proxy.port);
    client.send(c.bytes);
    std::string answer = client.read(4096);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  }
  // A refused HEAD is answered with the header only, so that a client
  // reading on takes no body for the next answer; also when its header
  // could not be read whole.
  const struct {
    std::string name, bytes, status;
  } heads[] = {
      {"two Host headers", "HEAD /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: elsewhere.example\r\n\r\n", "400"},
      {"a malformed field", "HEAD /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Field: x\r\n\r\n", "400"},
  };
  for (const auto& c : heads) {
    SCOPED_TRACE(c.name);
    Socket client = Socket::connect(proxy.port);
    client.send(c.bytes);
    std::string answer = client.read(1 << 20);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(answer.find("\r\n\r\n") + 4, answer.size()) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Length: "), std::string::npos) << answer.substr(0, 200);
  }
  dashboard.stop();
  serving.join();
}

TEST(ProxyForward, AbsoluteFormTargetGoesToTheDashboard) {
  // Browsers that use the proxy as their HTTP proxy name the whole URL.
  httplib::Server dashboard;
  dashboard.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("q=" + req.get_param_value("q") + " host=" + req.get_header_value("Host"), "text/plain");
  });
  int dashboardPort = dashboard.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { dashboard.listen_after_bind(); });
  RunningProxy proxy("http://127.0.0.1:" + std::to_string(dashboardPort));
  for (const std::string target : {"http://elsewhere.example/echo?q=1", "/echo?q=1"}) {
    SCOPED_TRACE(target);
    Socket client = Socket::connect(proxy.port);
    client.send("GET " + target + " HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n");
    std::string answer = client.read(1 << 16);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nq=1 host=127.0.0.1:" + std::to_string(dashboardPort)), std::string::npos) << answer;
  }
  dashboard.stop();
  serving.join();
}

// A client that waits for "100 Continue" hears it from the relay, which
// takes the body whatever the target would say; the target's interim
// answers stay with the relay, and only its answer comes through.
TEST(ProxyForward, ExpectContinueIsAnsweredAndInterimAnswersAreNotRelayed) {
  Socket upstream = Socket::listen(8);
  std::string seen;
  std::thread target([&] {
    Socket peer(::accept(upstream.fd, nullptr, nullptr));
    peer.patient();
    std::string got;
    while (got.find("\r\n\r\nhello") == std::string::npos) {
      std::string more = peer.read(1);
      if (more.empty()) break;
      got += more;
    }
    seen = got;
    peer.send("HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
              "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
  });
  RunningProxy proxy("http://127.0.0.1:" + std::to_string(upstream.port()));
  Socket client = Socket::connect(proxy.port);
  client.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.read(interim.size()), interim);
  client.send("hello");
  std::string answer = client.read(1 << 16);
  target.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("103"), std::string::npos) << answer;
  EXPECT_EQ(seen.find("Expect"), std::string::npos) << seen;
}

}  // namespace

namespace {

// A certificate for 127.0.0.1 and its key, made once: the proxy's TLS
// context reads the bundle once per process, so every run of a test in
// this process must trust the same certificate.
struct LoopbackCertificate {
  testsupport::TempDir dir;
  std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  LoopbackCertificate() {
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
};

const LoopbackCertificate& loopbackCertificate() {
  static const LoopbackCertificate made;
  return made;
}

TEST(ProxyForward, ReachesAnHttpsTargetThatItsBundleVouchesFor) {
  // A real TLS server with a certificate for 127.0.0.1, trusted through the
  // bundle the proxy reads.
  testsupport::TempDir dir;
  const std::string& cert = loopbackCertificate().cert;
  const std::string& key = loopbackCertificate().key;
  const int tlsPort = testsupport::FreePort();
  testsupport::BackgroundProcess server(
      {"s_server", "-accept", "127.0.0.1:" + std::to_string(tlsPort), "-cert", cert, "-key", key, "-www"},
      {}, dir.path(), dir.path(), "/usr/bin/openssl");
  ASSERT_TRUE(server.WaitOut("ACCEPT", 10s)) << server.Err();
  testsupport::ScopedEnv env;
  env.Set("AWS_CA_BUNDLE", cert);

  RunningProxy proxy("https://127.0.0.1:" + std::to_string(tlsPort));
  auto reply = testsupport::HttpRequest(proxy.port, "GET", "/");
  EXPECT_EQ(reply.status, 200);
  // s_server's page names the session's cipher: the body came over TLS.
  EXPECT_NE(reply.body.find("Cipher"), std::string::npos) << reply.body;
}

}  // namespace
