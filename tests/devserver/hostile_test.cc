// dev-server against hostile clients: bodies before the secret, header
// injection through redirects, idle and slow connections, malformed
// requests, and writes whose trash copy cannot be made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "background_process.h"
#include "cli_runner.h"
#include "devserver/server.h"
#include "fork_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HttpRequest;
using namespace std::chrono_literals;
using namespace std::string_literals;

const char* kSecret = "sekrit";

// A raw connection to 127.0.0.1:port.
struct Conn {
  int fd = -1;
  explicit Conn(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  Conn(Conn&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
  // Sends what the peer takes; a peer that closed early stops it.
  void send(const std::string& data) const {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // What comes until the peer closes, or until nothing came for wait.
  std::string readAll(std::chrono::milliseconds wait) const {
    return readWhile([](const std::string&) { return true; }, wait);
  }
  // What comes until it ends with end, the peer closes, or nothing came
  // for wait.
  std::string readUntil(const std::string& end, std::chrono::milliseconds wait) const {
    return readWhile(
        [&](const std::string& out) {
          return out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0;
        },
        wait);
  }
  template <typename More>
  std::string readWhile(More more, std::chrono::milliseconds wait) const {
    std::string out;
    char buf[65536];
    while (more(out)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Whether the peer closed within wait.
  bool closedWithin(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK) == 0;
  }
};

int statusOf(const std::string& raw) {
  std::smatch m;
  if (!std::regex_search(raw, m, std::regex("^HTTP/1\\.[01] ([0-9]{3}) "))) return 0;
  return std::stoi(m[1]);
}

std::string headerOf(const std::string& raw, const std::string& name) {
  std::smatch m;
  std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  if (!std::regex_search(head, m, std::regex("\r\n" + name + ": ([^\r\n]*)", std::regex::icase))) return "";
  return m[1];
}

class DevServerHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = root.path() + "/ws";
    root.Write("ws/a.txt", "alpha");
    fs::create_directories(root.path() + "/home");
  }

  // The server, started through launcher (prlimit, setpriv) when one is given.
  void start(std::map<std::string, std::optional<std::string>> env = {}, std::vector<std::string> launcher = {}) {
    env["_CORBELIX_UPDATE_HOST"] = "http://127.0.0.1:9";
    std::vector<std::string> args = {"dev-server", "--workspace", ws, "--secret", kSecret, "--from-plugin"};
    std::string program;
    if (!launcher.empty()) {
      program = launcher[0];
      std::vector<std::string> full(launcher.begin() + 1, launcher.end());
      full.push_back(testsupport::CorbelixBinary());
      full.insert(full.end(), args.begin(), args.end());
      args = full;
    }
    server = std::make_unique<testsupport::BackgroundProcess>(args, env, root.path(), root.path() + "/home", program);
    auto out = server->WaitOutClosed(10s);
    ASSERT_TRUE(out) << server->Err();
    port = std::atoi(out->c_str());
    ASSERT_GT(port, 0) << *out << server->Err();
  }

  std::string request(const std::string& method, const std::string& target, const std::string& extra = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

  // The server still answers, and still runs.
  void expectServing() {
    EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt", {{"Authorization", kSecret}}).body, "alpha");
    EXPECT_TRUE(server->Running());
  }

  testsupport::TempDir root;
  std::string ws;
  std::unique_ptr<testsupport::BackgroundProcess> server;
  int port = 0;
};

TEST_F(DevServerHostile, BodiesAreNotReadBeforeTheSecretAndAreCapped) {
  start();
  struct Case {
    std::string name, head;
    int status;
  };
  const std::string auth = std::string("Authorization: ") + kSecret + "\r\n";
  std::vector<Case> cases = {
      {"no secret, endless length", request("PUT", "/workspace/file/x", "Content-Length: 1000000000000000\r\n"), 401},
      {"wrong secret", request("PUT", "/workspace/file/x", "Authorization: no\r\nContent-Length: 50000000\r\n"), 401},
      {"secret, endless length", request("PUT", "/workspace/file/x", auth + "Content-Length: 1000000000000000\r\n"), 413},
      {"secret, over the cap", request("PUT", "/workspace/file/x", auth + "Content-Length: 67108865\r\n"), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port);
    // Some of the body follows the header; the answer must not wait for the rest.
    conn.send(c.head + std::string(1 << 20, 'z'));
    std::string raw = conn.readAll(5s);
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 200);
    EXPECT_FALSE(fs::exists(ws + "/x"));
  }
  expectServing();
}

// A client that waits to be told before it sends its body hears "100
// Continue" once the header has passed its checks, and a refusal in its
// place when it has not.
TEST_F(DevServerHostile, ExpectContinueIsAnsweredOnceTheHeaderPasses) {
  start();
  {
    Conn c(port);
    c.send(request("PUT", "/workspace/file/up.txt",
                   "Authorization: sekrit\r\nContent-Length: 5\r\nExpect: 100-Continue\r\n"));
    EXPECT_EQ(c.readUntil("\r\n\r\n", 30s), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("hello");
    EXPECT_EQ(statusOf(c.readUntil("\r\n\r\n", 30s)), 204);
  }
  EXPECT_EQ(root.Read("ws/up.txt"), "hello");
  {
    Conn c(port);
    c.send(request("PUT", "/workspace/file/up.txt",
                   "Authorization: wrong\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"));
    EXPECT_EQ(statusOf(c.readUntil("\r\n\r\n", 30s)), 401);
  }
  // curl's own upload, with a wait for the 100 far longer than the test's:
  // the body goes only once the server has asked for it.
  root.Write("upload.txt", "from curl");
  testsupport::RunOptions o;
  o.program = "/usr/bin/curl";
  o.args = {"-sS", "-v", "-T", root.path() + "/upload.txt", "-H", "Expect: 100-continue", "-H",
            std::string("Authorization: ") + kSecret, "--expect100-timeout", "3600",
            "http://127.0.0.1:" + std::to_string(port) + "/workspace/file/curl.txt"};
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << r.err;
  EXPECT_EQ(root.Read("ws/curl.txt"), "from curl");
}

TEST_F(DevServerHostile, RedirectsCarryNoInjectedHeaderOrMarkup) {
  fs::create_directories(ws + "/<b>\"x");
  start();
  const std::regex encodedLocation("[A-Za-z0-9\\-._~/!$&'()*+,;=@%?]*");
  std::vector<std::string> targets = {
      "/workspace/file/a/../%0d%0aSet-Cookie:%20x=1",
      "/workspace/file/a/../%0d%0aContent-Length:%200%0d%0a%0d%0aHTTP/1.1%20200%20OK%0d%0a%0d%0a%3Cscript%3Ealert(1)%3C/script%3E",
      "/workspace/file/a/../%22%3E%3Cscript%3Ealert(1)%3C/script%3E",
      "/workspace/file/a/..?q=%22%3E%3Cscript%3E&r='x'",
      "/%5cevil.example/.",
      "/workspace/file/%5c%5cevil.example",
      "/workspace/file/a%09b/../c",
      "/workspace/file/%3Cb%3E%22x",  // a directory: the static handler's redirect
      // Each raw byte takes three in the Location: more than a header holds.
      "/workspace/file/a/../" + std::string(30000, '\xe9'),
      "/workspace/file/%3Cb%3E%22x?" + std::string(30000, '\xe9'),
  };
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    Conn conn(port);
    conn.send(request("GET", t, std::string("Authorization: ") + kSecret + "\r\nConnection: close\r\n"));
    std::string raw = conn.readAll(5s);
    int status = statusOf(raw);
    ASSERT_TRUE(status == 400 || status == 301) << raw;
    EXPECT_EQ(headerOf(raw, "Set-Cookie"), "");
    // One answer only.
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << raw;
    if (status == 301) {
      std::string location = headerOf(raw, "Location");
      EXPECT_FALSE(location.empty());
      EXPECT_TRUE(std::regex_match(location, encodedLocation)) << location;
      std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
      EXPECT_EQ(body.find("<script"), std::string::npos) << body;
      EXPECT_EQ(body.find("\"><"), std::string::npos) << body;
    }
  }
  expectServing();
}

TEST_F(DevServerHostile, MalformedRequestsGetAnAnswerBeforeTheClose) {
  start();
  std::string segments;
  for (int i = 0; i < 100000; ++i) segments += "/a";
  struct Case {
    std::string name, bytes;
    int status;
    // A refused HEAD gets its answer's header only, so that a client
    // reading on takes no body for the next answer: also when its header
    // never ended within the limit.
    bool headerOnly = false;
  };
  std::vector<Case> cases = {
      {"1 MB header line", request("GET", "/workspace/file/a.txt", "X-Long: " + std::string(1 << 20, 'l') + "\r\n"), 431},
      {"HEAD, bad escape", request("HEAD", "/workspace/file/%zz"), 400, true},
      {"HEAD, 1 MB header line",
       request("HEAD", "/workspace/file/a.txt", "X-Long: " + std::string(1 << 20, 'l') + "\r\n"), 431, true},
      {"100,000 path segments", request("GET", "/workspace/file" + segments), 431},
      {"bare LF", "GET /workspace/file/a.txt HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
      {"HTTP/9.9", "GET /workspace/file/a.txt HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 garbage\r\n\r\n"s, 400},
      {"bad content length", request("PUT", "/workspace/file/a.txt", "Content-Length: 1x\r\n"), 400},
      {"two Host headers", request("GET", "/workspace/file/a.txt", "Host: localhost\r\nAuthorization: sekrit\r\n"), 400},
      {"two Host headers on an upgrade",
       request("GET", "/workspace/notifications",
               "Host: localhost\r\nAuthorization: sekrit\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port);
    conn.send(c.bytes);
    std::string raw = conn.readAll(5s);
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 200);
    EXPECT_NE(headerOf(raw, "Connection"), "keep-alive");
    if (c.headerOnly) EXPECT_EQ(raw.find("\r\n\r\n") + 4, raw.size()) << raw.substr(0, 200);
  }
  expectServing();
}

// Requests sent in one go are answered one after another, in order, however
// many came together; a header that comes in pieces is read on.
TEST_F(DevServerHostile, RequestsThatCameTogetherOrInPiecesAreEachAnswered) {
  start();
  std::string auth = std::string("Authorization: ") + kSecret + "\r\n";
  constexpr int kTogether = 5000;
  std::string many;
  for (int i = 0; i < kTogether; ++i) many += request("GET", "/workspace/file/a.txt", auth);
  many += request("GET", "/workspace/file/nothing.txt", auth + "Connection: close\r\n");
  Conn c(port);
  std::thread sender([&] { c.send(many); });
  std::string raw = c.readAll(10s);
  sender.join();
  size_t answers = 0, oks = 0;
  for (size_t at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1)) {
    ++answers;
    if (raw.compare(at, 15, "HTTP/1.1 200 OK") == 0) ++oks;
  }
  EXPECT_EQ(answers, kTogether + 1u);
  EXPECT_EQ(oks, static_cast<size_t>(kTogether));
  EXPECT_EQ(statusOf(raw.substr(raw.rfind("HTTP/1.1 "))), 404);

  Conn pieces(port);
  std::string one = request("GET", "/workspace/file/a.txt", auth);
  for (size_t cut : {size_t{3}, one.find("\r\n") + 1, one.size() - 2}) {
    SCOPED_TRACE(cut);
    pieces.send(one.substr(0, cut));
    pieces.send(one.substr(cut));
    std::string answer = pieces.readUntil("alpha", 10s);
    EXPECT_EQ(statusOf(answer), 200);
  }
  expectServing();
}

TEST_F(DevServerHostile, SlowAndIdleConnectionsAreTimedOut) {
  start({{"_CORBELIX_DEV_SERVER_READ_TIMEOUT", "1s"}});
  const std::string auth = std::string("Authorization: ") + kSecret + "\r\n";
  struct Case {
    std::string name, bytes;
    int status;  // 0: closed without an answer
  };
  std::vector<Case> cases = {
      {"short body", request("PUT", "/workspace/file/a.txt", auth + "Content-Length: 10\r\n") + "abc", 408},
      {"header never ends", "GET /workspace/file/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n", 408},
      {"nothing sent", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn(port);
    conn.send(c.bytes);
    std::string raw = conn.readAll(5s);
    EXPECT_EQ(statusOf(raw), c.status) << raw;
    EXPECT_TRUE(conn.closedWithin(1s));
  }
  EXPECT_EQ(root.Read("ws/a.txt"), "alpha");

  // A kept-alive connection is closed once it has been idle for the limit.
  Conn kept(port);
  kept.send(request("GET", "/workspace/file/a.txt", auth));
  std::string first = kept.readUntil("\r\n\r\nalpha", 5s);
  EXPECT_EQ(statusOf(first), 200) << first;
  EXPECT_TRUE(kept.closedWithin(5s));
  expectServing();
}

TEST_F(DevServerHostile, IdleConnectionsBeyondTheDescriptorLimitDoNotStopService) {
  // The server inherits descriptors, as from a shell that holds some open.
  std::vector<int> inherited;
  for (int i = 0; i < 100; ++i) inherited.push_back(::open("/dev/null", O_RDONLY));
  start({}, {"/usr/bin/prlimit", "--nofile=1024"});
  for (int fd : inherited) ::close(fd);
  std::vector<Conn> idle;
  for (int i = 0; i < 1100; ++i) idle.emplace_back(port);
  Conn conn(port);
  conn.send(request("GET", "/workspace/file/a.txt", std::string("Authorization: ") + kSecret + "\r\nConnection: close\r\n"));
  std::string raw = conn.readAll(5s);
  EXPECT_EQ(statusOf(raw), 200) << raw << server->Err().substr(0, 400);
  EXPECT_NE(raw.find("\r\n\r\nalpha"), std::string::npos);
  EXPECT_TRUE(server->Running());
}

TEST_F(DevServerHostile, AWriteOrDeleteWhoseTrashCopyFailsKeepsTheFile) {
  // A trash directory the server may not write in. Root may write anywhere,
  // so then the server runs as nobody over a workspace of its own.
  std::vector<std::string> launcher;
  fs::create_directories(ws + "/.corbelix/Trash");
  root.Write("ws/.corbelix/.gitignore", ".*\n*\n");
  root.Write("ws/b.txt", "beta");
  if (::geteuid() == 0) {
    launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    for (const std::string& p : {ws, ws + "/a.txt", ws + "/b.txt", ws + "/.corbelix", ws + "/.corbelix/.gitignore",
                                 root.path() + "/home"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    ASSERT_EQ(::chmod((ws + "/.corbelix/Trash").c_str(), 0755), 0);
  } else {
    ASSERT_EQ(::chmod((ws + "/.corbelix/Trash").c_str(), 0555), 0);
  }
  start({}, launcher);
  std::map<std::string, std::string> auth = {{"Authorization", kSecret}};
  struct Case {
    std::string method, file;
    int status;
    std::string content;
  };
  std::vector<Case> cases = {
      {"PUT", "a.txt", 500, "alpha"},
      {"DELETE", "b.txt", 403, "beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(HttpRequest(port, c.method, "/workspace/file/" + c.file, auth, "overwritten").status, c.status);
    EXPECT_EQ(root.Read("ws/" + c.file), c.content);
  }
  EXPECT_TRUE(fs::is_empty(ws + "/.corbelix/Trash"));
  // A new file needs no copy.
  EXPECT_EQ(HttpRequest(port, "PUT", "/workspace/file/new.txt", auth, "n").status, 204);
  ::chmod((ws + "/.corbelix/Trash").c_str(), 0755);
}

TEST_F(DevServerHostile, AFileLargerThanTheSocketTakesIsSentWholeAndTheConnectionGoesOn) {
  std::string big;
  for (int i = 0; big.size() < (16u << 20); ++i) big += std::to_string(i) + "\n";
  root.Write("ws/big.txt", big);
  start();
  Conn c(port);
  // A small window, so that the server finds the socket full and waits.
  int window = 16384;
  ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  std::string auth = "Authorization: "s + kSecret + "\r\n";
  c.send(request("GET", "/workspace/file/big.txt", auth) +
         request("GET", "/workspace/file/big.txt", auth + "Range: bytes=10000000-10000009\r\n") +
         request("HEAD", "/workspace/file/big.txt", auth) +
         request("GET", "/workspace/file/a.txt", auth + "Connection: close\r\n"));
  std::string raw = c.readAll(10s);
  struct Want {
    int status;
    std::string length, body;
  };
  for (const Want& want : {Want{200, std::to_string(big.size()), big}, Want{206, "10", big.substr(10000000, 10)},
                           Want{200, std::to_string(big.size()), ""}, Want{200, "5", "alpha"}}) {
    size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw.substr(0, 200);
    EXPECT_EQ(statusOf(raw), want.status);
    EXPECT_EQ(headerOf(raw, "Content-Length"), want.length);
    EXPECT_TRUE(raw.compare(end + 4, want.body.size(), want.body) == 0) << want.status;
    raw.erase(0, end + 4 + want.body.size());
  }
  EXPECT_EQ(raw, "");
}

// In a forked child: takes every descriptor the process may open, then
// raises the limit by `spare`, so that many are left for what follows.
bool takeEveryDescriptor(int spare) {
  int held = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (::fcntl(fd, F_GETFD) >= 0) held = fd + 1;
  rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  rl.rlim_cur = static_cast<rlim_t>(held);
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  while (::open("/dev/null", O_RDONLY) >= 0) {
  }
  rl.rlim_cur = static_cast<rlim_t>(held + spare);
  return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

TEST(DevServerStatic, AFileThatCannotBeOpenedIsAServerErrorNotMissing) {
  testsupport::TempDir root;
  root.Write("ws/a.txt", "alpha");
  std::string ws = root.path() + "/ws";
  auto run = testsupport::RunForked([&] {
    namespace ds = devserver;
    ds::Request req{boost::beast::http::verb::get, "/", 11};
    std::printf("%d ", ds::ServeStatic(req, "nothing.txt", ws).result_int());
    std::fflush(stdout);
    // No descriptor left for the workspace or its file.
    if (!takeEveryDescriptor(0)) return 3;
    ds::Response res = ds::ServeStatic(req, "a.txt", ws);
    std::printf("%d %s", res.result_int(), res.body().c_str());
    return 0;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "404 500 500 Internal Server Error\n");
}

TEST(DevServerStatic, AFileIsServedWithOneDescriptorToSpare) {
  testsupport::TempDir root;
  root.Write("ws/a.txt", "alpha");
  std::string ws = root.path() + "/ws";
  auto run = testsupport::RunForked([&] {
    namespace ds = devserver;
    ds::Request req{boost::beast::http::verb::get, "/", 11};
    std::printf("%d ", ds::ServeStatic(req, "nothing.txt", ws).result_int());
    std::fflush(stdout);
    // Every descriptor taken but one: the workspace stays open, so the file
    // itself is the only one a request opens. (Built with the sanitizers,
    // two more: their type checks test memory through a pipe of their own.)
#if defined(__SANITIZE_ADDRESS__)
    if (!takeEveryDescriptor(3)) return 3;
#else
    if (!takeEveryDescriptor(1)) return 3;
#endif
    for (int i = 0; i < 3; ++i) {
      ds::Response res = ds::ServeStatic(req, "a.txt", ws);
      std::printf("%d %s ", res.result_int(), res.body().c_str());
    }
    return 0;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "404 200 alpha 200 alpha 200 alpha ");
}

}  // namespace
