// edit against a fake dashboard and a fake browser opener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "background_process.h"
#include "cli_runner.h"
#include "loopback_network.h"

namespace {

using namespace std::chrono_literals;
using testsupport::HttpRequest;

// Runs edit as a background process, with a local HTTP server in the dashboard's place and a shell
// script in the place of xdg-open. A fixture test usually calls start(), hands the process to
// address(), and takes the ports and the secret out of the returned address with a regex. With
// those it sends requests to the relay on the proxy port and to the development server. The
// address counts as ready once the script has left its record in bin/opened, so that file ties the
// opener to the checks. ConnectProxy stands between the relay and a TLS dashboard in one test, and
// the refusals run without the fixture.
class Edit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three MiB of x with another letter set at every 997th byte: index 0 gets 'a', index 997 gets
    // 'j' (997 % 26 = 9), index 1994 gets 's'. A relay that loses, repeats or swaps a piece
    // therefore fails the comparison, which a body of one repeated letter would not show.
    big = std::string(3 * 1024 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    dashboard.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      // A status other than 200 and a header of its own tell a relayed reply from one that the
      // relay made up.
      res.status = 207;
      res.set_header("X-Fake", "one");
      res.set_content(big, "application/octet-stream");
    });
    dashboard.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // Sends back the Host header that arrived, so a test can see which host the relay named to
      // the dashboard.
      res.set_header("X-Host", req.get_header_value("Host"));
      res.set_content(req.body, "text/plain");
    });
    // The port is bound before the thread starts, because origin() needs the number as soon as a
    // test calls start().
    dashboardPort = dashboard.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { dashboard.listen_after_bind(); });
    // Records its arguments, and the mode and text of the file it was given;
    // "opened" appears last.
    root.Write("bin/xdg-open",
               "#!/bin/sh\nd=$(dirname \"$0\")\nstat -c %a \"$1\" > \"$d/page.mode\"\ncat \"$1\" > \"$d/page.html\"\n"
               "printf '%s\\n' \"$#\" \"$@\" > \"$d/opened.tmp\"\nmv \"$d/opened.tmp\" \"$d/opened\"\n",
               0755);
    root.Write("proj/template.yaml", "a: 1\n");
    // Two levels deep, so that a template path with two leading ".." steps lands back in the
    // temporary root.
    std::filesystem::create_directories(root.path() + "/a/b");
    std::filesystem::create_directories(root.path() + "/home");
  }
  // stop() makes the listening call return, which lets the join end; a std::thread destroyed while
  // still joinable would terminate the whole test program.
  void TearDown() override {
    dashboard.stop();
    thread.join();
  }

  std::string origin() { return "http://127.0.0.1:" + std::to_string(dashboardPort); }

  // Puts "edit" before the given arguments and the fixture's bin directory first in PATH, so that
  // the script is found ahead of a real xdg-open. The caller owns the process and decides when it
  // goes.
  std::unique_ptr<testsupport::BackgroundProcess> start(const std::vector<std::string>& args,
                                                        const std::string& cwd) {
    std::vector<std::string> full = {"edit"};
    full.insert(full.end(), args.begin(), args.end());
    return std::make_unique<testsupport::BackgroundProcess>(
        full,
        std::map<std::string, std::optional<std::string>>{
            {"PATH", root.path() + "/bin:" + std::getenv("PATH")},
            {"_CORBELIX_DASHBOARD_ORIGIN", origin()},
            {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}},
        cwd, root.path() + "/home");
  }

  // The printed address, once the opener has run.
  std::string address(testsupport::BackgroundProcess& p) {
    auto out = p.WaitOut("\n", 10s);
    EXPECT_TRUE(out) << p.Err();
    if (!out) return "";
    // Waits up to 100 times 50 ms, five seconds, for the opener's record. The script writes
    // opened.tmp and renames it as its last step, so once the file exists it is complete, and
    // page.mode and page.html are already there.
    for (int i = 0; i < 100 && !std::filesystem::exists(root.path() + "/bin/opened"); ++i)
      std::this_thread::sleep_for(50ms);
    std::string line = out->substr(0, out->find('\n'));
    EXPECT_EQ(line.rfind("Open ", 0), 0u) << line;
    std::string addr = line.substr(5);
    // The opener's command line, readable by every local user, holds a page
    // readable by the user alone that forwards the browser to the address.
    std::string args = root.Read("bin/opened");
    // The record holds the argument count and then one argument per line, so this prefix means
    // exactly one argument, an absolute path.
    EXPECT_EQ(args.rfind("1\n/", 0), 0u) << args;
    // Cuts the leading "1\n" and the final newline: "1\n/tmp/p\n" has 9 characters, and the 6 from
    // index 2 on are "/tmp/p".
    page = args.substr(2, args.size() - 3);
    // Takes at most 16 characters after "secret=", and the next line cuts them at an '&'. Without
    // that cut a short secret would drag the next parameter along, and the search in the opener's
    // arguments could never match, whatever they held.
    std::string secret = addr.substr(addr.find("secret=") + 7, 16);
    secret = secret.substr(0, secret.find('&'));
    EXPECT_EQ(args.find(secret), std::string::npos) << args;
    EXPECT_EQ(root.Read("bin/page.mode"), "600\n");
    // Inside an HTML attribute each & of the address is written as &amp;. In the replacement text
    // a lone & is literal; only $& would stand for the match.
    std::string href = std::regex_replace(addr, std::regex("&"), "&amp;");
    EXPECT_NE(root.Read("bin/page.html").find("<meta http-equiv=\"refresh\" content=\"0;url=" + href + "\">"),
              std::string::npos)
        << root.Read("bin/page.html");
    return addr;
  }

  testsupport::TempDir root;
  httplib::Server dashboard;
  int dashboardPort = 0;
  std::thread thread;
  std::string big;
  std::string page;  // the file the opener was given
};

// Follows the address the way a browser would: its host part leads to the relay, its port
// parameter to the development server, and its secret opens the template there.
TEST_F(Edit, ProxyAddressAndRelay) {
  int proxyPort = testsupport::FreePort();
  auto p = start({"--proxy-port", std::to_string(proxyPort)}, root.path() + "/proj");
  std::string addr = address(*p);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(addr, m,
                               std::regex("http://localhost:" + std::to_string(proxyPort) +
                                          "/local\\?port=([0-9]+)&secret=([0-9a-f]+)&templatepath=template\\.yaml")))
      << addr;
  EXPECT_NE(m[2].str()[0], '0');
  int devPort = std::stoi(m[1]);
  EXPECT_EQ(HttpRequest(devPort, "GET", "/workspace/file/template.yaml", {{"Authorization", m[2]}}).body, "a: 1\n");

  // The printed address does not prove that the relay already answers, so a request that throws is
  // repeated after 50 ms, at most 50 times. Any reply at all ends the loop.
  for (int i = 0; i < 50; ++i) {
    try {
      HttpRequest(proxyPort, "GET", "/echo");
      break;
    } catch (...) {
      std::this_thread::sleep_for(50ms);
    }
  }
  auto got = HttpRequest(proxyPort, "GET", "/big");
  EXPECT_EQ(got.status, 207);
  EXPECT_EQ(got.headers["x-fake"], "one");
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies of three MiB on a
  // mismatch.
  EXPECT_TRUE(got.body == big);
  auto echo = HttpRequest(proxyPort, "POST", "/echo", {{"Content-Type", "text/plain"}}, big);
  EXPECT_EQ(echo.status, 201);
  // The request went to the proxy port, yet the dashboard must see its own address as Host.
  EXPECT_EQ(echo.headers["x-host"], "127.0.0.1:" + std::to_string(dashboardPort));
  EXPECT_TRUE(echo.body == big);
  // The relay serves the dashboard alone and does not open tunnels to other hosts.
  EXPECT_EQ(HttpRequest(proxyPort, "CONNECT", "example.com:443").status, 403);
  // localhost leads a browser to either loopback address: both are the
  // program's own, for the proxy and for the development server.
  if (testsupport::HasIpv6Loopback()) {
    EXPECT_EQ(testsupport::LoopbackStatus("::1", proxyPort, "GET /big HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"), 207);
    EXPECT_EQ(testsupport::LoopbackStatus("::1", devPort, "GET /workspace/file/template.yaml HTTP/1.1\r\nHost: localhost\r\n"
                                        "Authorization: " + m[2].str() + "\r\nConnection: close\r\n\r\n"),
              200);
  }
}

// Without the proxy the address starts with the dashboard's own origin, and --host adds the host
// parameter. From a/b the path ../../proj/template.yaml moves the workspace up to the temporary
// root, which leaves proj/template.yaml, with its slash written as %2F.
TEST_F(Edit, NoProxyHostAndLeadingDotDots) {
  auto p = start({"--no-proxy", "--host", "127.0.0.1", "-t", "../../proj/template.yaml"}, root.path() + "/a/b");
  std::string addr = address(*p);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      addr, m,
      std::regex(origin() + "/local\\?host=127\\.0\\.0\\.1&port=([0-9]+)&secret=([0-9a-f]+)&templatepath=proj%2Ftemplate\\.yaml")))
      << addr;
  // The served workspace is two levels up.
  EXPECT_EQ(HttpRequest(std::stoi(m[1]), "GET", "/workspace/file/proj/template.yaml", {{"Authorization", m[2]}}).body,
            "a: 1\n");
  // An interrupt ends the run and removes the page.
  ASSERT_TRUE(std::filesystem::exists(page)) << page;
  ::kill(p->Pid(), SIGTERM);
  // SIGTERM is 15, so the expected status is 143, the shell's convention for a run ended by that
  // signal.
  EXPECT_EQ(p->WaitExit(10s), 128 + SIGTERM);
  // Looks for the parent directory, so removing the page but leaving its directory behind also
  // fails.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(page).parent_path())) << page;
}

// An absolute template path inside the working directory goes to the
// dashboard relative to it; one outside is refused. Port 0 gives the proxy
// a port of the system's choice, which the address names.
TEST_F(Edit, AbsoluteTemplatePathAndSystemChosenProxyPort) {
  root.Write("proj/infra/template.yaml", "b: 2\n");
  auto p = start({"--proxy-port", "0", "--host", "127.0.0.1", "-t", root.path() + "/proj/infra/template.yaml"},
                 root.path() + "/proj");
  std::string addr = address(*p);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(addr, m,
                               std::regex("http://127\\.0\\.0\\.1:([0-9]+)/local\\?host=127\\.0\\.0\\.1&port=([0-9]+)"
                                          "&secret=([0-9a-f]+)&templatepath=infra%2Ftemplate\\.yaml")))
      << addr;
  // The address must carry the port that was really bound, not the 0 from the command line.
  EXPECT_NE(m[1].str(), "0");
  EXPECT_EQ(HttpRequest(std::stoi(m[2]), "GET", "/workspace/file/infra/template.yaml", {{"Authorization", m[3]}}).body,
            "b: 2\n");
  EXPECT_EQ(HttpRequest(std::stoi(m[1]), "POST", "/echo", {}, "through").body, "through");

  testsupport::RunOptions o;
  o.args = {"edit", "-t", root.path() + "/a/template.yaml"};
  // The file has to exist: a missing template ends with a different error, and the refusal here
  // must come from its place alone.
  root.Write("a/template.yaml", "c: 3\n");
  o.cwd = root.path() + "/proj";
  o.home = root.path() + "/home";
  o.env = {{"PATH", root.path() + "/bin:" + std::getenv("PATH")}, {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}};
  auto outside = testsupport::Run(o);
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err, "The template '" + root.path() + "/a/template.yaml' is outside the project directory '" +
                             root.path() + "/proj'; run edit in a directory that holds it\n");
}

// A listener of another program on one loopback address at the proxy
// port: the address with the secret in it could reach it, so it is never
// printed; the dashboard is opened directly, and the development server
// answers on both addresses.
TEST_F(Edit, AProxyPortHeldOnEitherLoopbackAddressIsNeverPrinted) {
  std::vector<std::string> holders = {"127.0.0.1"};
  if (testsupport::HasIpv6Loopback()) holders.push_back("::1");
  for (const std::string& holder : holders) {
    SCOPED_TRACE(holder);
    int port = 0;
    // Port 0 lets the system choose, and the number comes back through the last argument. The
    // listener stays open through the round, so the port is taken when edit tries it.
    int busy = testsupport::ListenOnLoopback(holder, 0, &port);
    ASSERT_GE(busy, 0);
    auto p = start({"--proxy-port", std::to_string(port)}, root.path() + "/proj");
    std::string addr = address(*p);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(addr, m, std::regex(std::regex_replace(origin(), std::regex("[.]"), "\\.") +
                                                     "/local\\?port=([0-9]+)&secret=([0-9a-f]+)&templatepath=template\\.yaml")))
        << addr;
    EXPECT_NE(p->Err().find("WARNING: Cannot proxy " + origin() + ": "), std::string::npos) << p->Err();
    EXPECT_NE(p->Err().find("port " + std::to_string(port) + "; opening the dashboard directly. Choose a free port "
                            "with --proxy-port."),
              std::string::npos)
        << p->Err();
    int devPort = std::stoi(m[1]);
    EXPECT_EQ(HttpRequest(devPort, "GET", "/workspace/file/template.yaml", {{"Authorization", m[2]}}).body, "a: 1\n");
    if (holders.size() > 1)
      EXPECT_EQ(testsupport::LoopbackStatus("::1", devPort, "GET /workspace/file/template.yaml HTTP/1.1\r\nHost: localhost\r\n"
                                          "Authorization: " + m[2].str() + "\r\nConnection: close\r\n\r\n"),
                200);
    // A taken proxy port costs only the relay; the run itself goes on with a warning.
    EXPECT_TRUE(p->Running());
    // Nothing came to the other program's listener.
    pollfd pending{busy, POLLIN, 0};
    // With a timeout of 0 poll returns at once, and 0 means that no connection is waiting to be
    // accepted.
    EXPECT_EQ(::poll(&pending, 1, 0), 0);
    close(busy);
    p.reset();
    // If the record stayed, address() would find it at once in the next round and could read the
    // previous run's page.
    std::filesystem::remove(root.path() + "/bin/opened");
  }
}

// A plain HTTP proxy that only tunnels: every CONNECT goes to one local
// port, whatever host it names; the request lines it saw are kept.
class ConnectProxy {
 public:
  // Binds to port 0 and reads the chosen number back with getsockname. The socket listens before
  // the constructor returns, so a client can connect right away, even if the thread has not
  // reached accept yet.
  explicit ConnectProxy(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener_, 16);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Cuts off the tunnels still open and joins their threads.
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above wakes the blocked accept, and serve() returns. Only after this join has
    // connections_ stopped growing, so the loop below can walk it without a lock.
    thread_.join();
    ::close(listener_);
    {
      std::lock_guard<std::mutex> g(mu_);
      // Wakes tunnel threads blocked in recv; without it the joins below would wait for as long as
      // a peer kept its connection open.
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // The lock is given up before the joins, because each connection thread takes the same mutex
    // in release() and would otherwise deadlock with the destructor.
    for (std::thread& t : connections_) t.join();
  }
  // Returns a copy made under the lock, as connection threads may still be adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  int port = 0;

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }
  // Copies one direction until the sender ends or an error occurs, then closes only the writing
  // side of the target. The peer sees the end of the data while the opposite direction can still
  // finish.
  static void pipe(int from, int to) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would end
      // the test program.
      if (n <= 0 || ::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }
  void serve() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      // Tracked before its thread exists, so the destructor can cut the connection off from the
      // start.
      track(client);
      connections_.emplace_back([this, client] {
        // The head is read one byte at a time up to the blank line, so that nothing after it is
        // swallowed: those bytes already belong to the tunnel and must reach the upstream.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
        {
          std::lock_guard<std::mutex> g(mu_);
          lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        track(upstream);
        sockaddr_in sa = loopback(targetPort_);
        // The host in the request line is not looked at; the connection goes to targetPort_ on
        // loopback. That is how a name that resolves nowhere still reaches the test's server.
        if (head.rfind("CONNECT ", 0) != 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
          std::string refused = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
          ::send(client, refused.data(), refused.size(), MSG_NOSIGNAL);
        } else {
          std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
          ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
          // Each direction needs its own blocking loop: this thread carries replies, the current
          // one carries requests. The join comes before both releases, so neither descriptor is
          // closed while a loop still uses it.
          std::thread back([=] { pipe(upstream, client); });
          pipe(client, upstream);
          back.join();
        }
        release(upstream);
        release(client);
      });
    }
  }
  // The sockets of the tunnels, which the destructor cuts off.
  void track(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    open_.insert(fd);
  }
  // Takes the descriptor out of the set before closing it. In the other order the system could
  // give the number to a new socket, which would then be dropped from the set or shut down by
  // mistake.
  void release(int fd) {
    {
      std::lock_guard<std::mutex> g(mu_);
      open_.erase(fd);
    }
    ::close(fd);
  }
  int targetPort_;
  int listener_ = -1;
  std::thread thread_;
  std::vector<std::thread> connections_;  // only the accepting thread adds to it
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::set<int> open_;
};

TEST_F(Edit, RelayGoesThroughTheEnvironmentsProxy) {
  // The dashboard: a TLS server with a certificate for a name that only the
  // proxy can reach.
  const std::string cert = root.path() + "/cert.pem", key = root.path() + "/key.pem";
  // A self-signed certificate is its own issuer, so the same file serves as the server's
  // certificate here and as the CA bundle for edit below.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=dashboard.test "
                           "-addext subjectAltName=DNS:dashboard.test -keyout " + key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const int tlsPort = testsupport::FreePort();
  testsupport::BackgroundProcess tls(
      {"s_server", "-accept", "127.0.0.1:" + std::to_string(tlsPort), "-cert", cert, "-key", key, "-www"}, {},
      root.path(), root.path(), "/usr/bin/openssl");
  // s_server prints ACCEPT once it is listening; earlier tunnels could be turned away with a 502.
  ASSERT_TRUE(tls.WaitOut("ACCEPT", 10s)) << tls.Err();
  ConnectProxy proxy(tlsPort);

  // The .test domain is reserved and does not resolve publicly, so a reply can come only by way of
  // the proxy. This string hides the fixture's server of the same name.
  const std::string dashboard = "https://dashboard.test:" + std::to_string(tlsPort);
  int relayPort = testsupport::FreePort();
  // Started directly, as start() would set the fixture's plain HTTP origin. NO_PROXY is filled
  // with names that do not match dashboard.test, so the proxy must stay in use although the list
  // is not empty.
  testsupport::BackgroundProcess p(
      {"edit", "--proxy-port", std::to_string(relayPort)},
      {{"PATH", root.path() + "/bin:" + std::getenv("PATH")},
       {"_CORBELIX_DASHBOARD_ORIGIN", dashboard},
       {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"},
       {"AWS_CA_BUNDLE", cert},
       {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port)},
       {"NO_PROXY", "example.org,.corbelix.io"}},
      root.path() + "/proj", root.path() + "/home");
  // The returned address is not needed; the call waits for the opener and runs the page checks.
  address(p);
  testsupport::HttpReply reply;
  for (int i = 0; i < 50; ++i) {
    try {
      reply = HttpRequest(relayPort, "GET", "/");
      break;
    } catch (...) {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_EQ(reply.status, 200) << reply.body;
  // s_server's page names the session's cipher: the body came over TLS.
  EXPECT_NE(reply.body.find("Cipher"), std::string::npos) << reply.body;
  std::vector<std::string> lines = proxy.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "CONNECT dashboard.test:" + std::to_string(tlsPort) + " HTTP/1.1");
}

TEST(EditCommand, Refusals) {
  testsupport::TempDir root;
  // A directory with a template's name, for the case where the path exists but is no file.
  std::filesystem::create_directories(root.path() + "/t.yaml");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Errors in flags and arguments end with 255, problems with the template with 1. Cut to sixteen
  // bits, 99999 would become 34463 and -1 would become 65535, both usable ports, so the refusal
  // has to look at the full number.
  std::vector<Case> cases = {
      {{"edit", "extra"}, 255, "no positional arguments are accepted"},
      {{"edit", "-t", "missing.yaml"}, 1, "Failed to stat template: "},
      {{"edit", "-t", "t.yaml"}, 1, "The file 't.yaml' exists but is a directory"},
      // The port's number is not cut to sixteen bits.
      {{"edit", "--proxy-port", "99999"}, 255, "invalid argument \"99999\" for \"--proxy-port\" flag"},
      {{"edit", "--proxy-port", "-1"}, 255, "invalid argument \"-1\" for \"--proxy-port\" flag"},
  };
  for (const Case& c : cases) {
    testsupport::RunOptions o;
    o.args = c.args;
    o.cwd = root.path();
    o.env = {{"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}};
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
