// dev-server against the running binary: routes, secret, CORS, traversal,
// trash, renames and change notifications.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <stop_token>
#include <thread>

#include "background_process.h"
#include "cli_runner.h"
#include "loopback_network.h"

namespace {

namespace fs = std::filesystem;
using testsupport::HttpRequest;
using namespace std::chrono_literals;

const char* kSecret = "sekrit";

class DevServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = root.path() + "/ws";
    root.Write("ws/a.txt", "alpha");
    root.Write("ws/dir/b.txt", "beta");
    root.Write("outside/secret.txt", "TOPSECRET");
    // A sibling whose name begins with the workspace's is outside it too.
    root.Write("ws-secret/key.txt", "TOPSECRET");
    fs::create_directory_symlink("../ws-secret", ws + "/sib");
    fs::create_directory_symlink(root.path() + "/ws-secret", ws + "/sibabs");
    fs::create_symlink("../ws-secret/key.txt", ws + "/sibfile");
    fs::create_directory_symlink(root.path() + "/outside", ws + "/link");
    fs::create_symlink(root.path() + "/outside/planted.txt", ws + "/dangling");
    fs::create_directory_symlink("dir", ws + "/inner");
    fs::create_symlink("loop", ws + "/loop");
    fs::create_directories(root.path() + "/home");
    start({"dev-server", "--workspace", ws, "--secret", kSecret, "--from-plugin"});
  }

  // program: a launcher such as prlimit, given the binary among args.
  void start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {},
             const std::string& program = "") {
    env["_CORBELIX_UPDATE_HOST"] = "http://127.0.0.1:9";
    server = std::make_unique<testsupport::BackgroundProcess>(args, env, root.path(), root.path() + "/home", program);
    auto out = server->WaitOutClosed(10s);
    ASSERT_TRUE(out) << server->Err();
    portText = *out;
    port = std::atoi(out->c_str());
  }

  std::map<std::string, std::string> auth(std::map<std::string, std::string> h = {}) {
    h["Authorization"] = kSecret;
    return h;
  }

  std::vector<std::string> trash() {
    std::vector<std::string> names;
    if (!fs::exists(ws + "/.corbelix/Trash")) return names;
    for (auto& e : fs::directory_iterator(ws + "/.corbelix/Trash")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::TempDir root;
  std::string ws;
  std::unique_ptr<testsupport::BackgroundProcess> server;
  std::string portText;
  int port = 0;
};

TEST_F(DevServer, FromPluginPrintsOnlyThePortDigits) {
  EXPECT_TRUE(std::regex_match(portText, std::regex("[0-9]+"))) << portText;
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt", auth()).body, "alpha");
  // The dashboard, told no host, goes to localhost: the port is the
  // server's on both loopback addresses, whatever the bind host.
  if (testsupport::HasIpv6Loopback())
    EXPECT_EQ(testsupport::LoopbackStatus("::1", port,
                                          std::string("GET /workspace/file/a.txt HTTP/1.1\r\nHost: localhost\r\n"
                                                      "Authorization: ") +
                                              kSecret + "\r\nConnection: close\r\n\r\n"),
              200);
}

TEST_F(DevServer, RequestTable) {
  struct Case {
    std::string method, target;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
    std::string replyBody;             // "*": not checked
    std::optional<std::string> origin;  // Access-Control-Allow-Origin; nullopt: absent
    std::string file;                   // workspace file to check afterwards
    std::optional<std::string> content; // nullopt: must not exist
  };
  const std::string prod = "https://app.corbelix.io";
  std::vector<Case> cases = {
      {"GET", "/workspace/file/a.txt", auth(), "", 200, "alpha", prod, "a.txt", "alpha"},
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://localhost:3000"}}), "", 200, "alpha",
       "http://localhost:3000", "", {}},
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://localhost"}}), "", 200, "alpha", "http://localhost", "", {}},
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://localhost.evil.com"}}), "", 200, "alpha", prod, "", {}},
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://localhost:3000.evil"}}), "", 200, "alpha", prod, "", {}},
      // The bind host's own pages, as the localhost ones.
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://127.0.0.1:3000"}}), "", 200, "alpha",
       "http://127.0.0.1:3000", "", {}},
      {"GET", "/workspace/file/a.txt", auth({{"Origin", "http://127.0.0.1.evil.com"}}), "", 200, "alpha", prod, "", {}},
      // Field names in any case.
      {"GET", "/workspace/file/a.txt", {{"aUTHORIZATION", kSecret}, {"origin", "http://localhost:3000"}}, "", 200,
       "alpha", "http://localhost:3000", "", {}},
      {"GET", "/workspace/file/a.txt", {}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt", {{"Authorization", "wrong"}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      // Byte for byte, all of it: a proper prefix, an extension, nothing.
      {"GET", "/workspace/file/a.txt", {{"Authorization", "sekri"}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt", {{"Authorization", "s"}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt", {{"Authorization", "sekritx"}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt", {{"Authorization", ""}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt?Authorization=sekri", {}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt?Authorization=", {}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      // As long as the secret, one byte off.
      {"GET", "/workspace/file/a.txt", {{"Authorization", "sekriT"}}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt?Authorization=Sekrit", {}, "", 401, "Unauthorized\n", std::nullopt, "", {}},
      {"GET", std::string("/workspace/file/a.txt?Authorization=") + kSecret, {}, "", 200, "alpha", prod, "", {}},
      {"POST", "/workspace/rename", {{"Content-Type", "application/x-www-form-urlencoded"}},
       std::string("Authorization=") + kSecret, 401, "Unauthorized\n", std::nullopt, "", {}},
      {"OPTIONS", "/workspace/file/a.txt", {}, "", 200, "", prod, "", {}},
      {"OPTIONS", "/workspace/rename", {}, "", 200, "", prod, "", {}},
      {"GET", "/workspace/file/missing", auth(), "", 404, "404 page not found\n", prod, "", {}},
      {"GET", "/workspace/file/inner/b.txt", auth(), "", 200, "beta", prod, "", {}},
      {"PUT", "/workspace/file/loop", auth(), "x", 403, "Forbidden\n", prod, "", {}},
      {"GET", "/workspace/file", auth(), "", 301, "*", std::nullopt, "", {}},
      {"GET", "/nowhere", auth(), "", 404, "404 page not found\n", std::nullopt, "", {}},
      {"PATCH", "/workspace/file/a.txt", auth(), "", 405, "Method Not Allowed\n", prod, "", {}},
      {"GET", "/workspace/rename", auth(), "", 405, "Method Not Allowed\n", prod, "", {}},
      {"PUT", "/workspace/file/new/deep/c.txt", auth(), "gamma", 204, "", prod, "new/deep/c.txt", "gamma"},
      {"PUT", "/workspace/file/a.txt", auth(), "alpha2", 204, "", prod, "a.txt", "alpha2"},
      {"DELETE", "/workspace/file/dir/b.txt", auth(), "", 204, "", prod, "dir/b.txt", std::nullopt},
      {"DELETE", "/workspace/file/never", auth(), "", 204, "", prod, "", {}},
      // Refused by the router, before the route's CORS headers.
      {"PUT", "/workspace/file/x\\y", auth(), "z", 400, "Bad Request\n", std::nullopt, "x\\y", std::nullopt},
      {"POST", "/workspace/rename", auth(), "not json", 400, "Bad Request\n", prod, "", {}},
      {"GET", "/workspace/notifications", auth(), "", 400, "Bad Request\n", std::nullopt, "", {}},
      {"GET", "/workspace/file/a.txt", auth({{"Host", "evil.example:80"}}), "", 403, "Forbidden\n", std::nullopt, "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = HttpRequest(port, c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.replyBody != "*") {
      EXPECT_EQ(r.body, c.replyBody);
    }
    auto origin = r.headers.find("access-control-allow-origin");
    if (c.origin) {
      ASSERT_NE(origin, r.headers.end());
      EXPECT_EQ(origin->second, *c.origin);
      EXPECT_EQ(r.headers["access-control-max-age"], "86400");
    } else {
      EXPECT_EQ(origin, r.headers.end());
    }
    if (!c.file.empty()) {
      if (c.content)
        EXPECT_EQ(root.Read("ws/" + c.file), *c.content);
      else
        EXPECT_FALSE(fs::exists(ws + "/" + c.file));
    }
  }
  auto file = HttpRequest(port, "OPTIONS", "/workspace/file/a.txt");
  EXPECT_EQ(file.headers["access-control-allow-methods"], "GET, PUT, DELETE, OPTIONS");
  EXPECT_EQ(file.headers["access-control-allow-headers"], "Content-Type, Content-Length, Authorization");
  EXPECT_EQ(HttpRequest(port, "OPTIONS", "/workspace/rename").headers["access-control-allow-methods"], "POST");
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file", auth()).headers["location"], "/workspace/file/");
}

TEST_F(DevServer, StaticHandler) {
  auto listing = HttpRequest(port, "GET", "/workspace/file/", auth());
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("<a href=\"dir/\">dir/</a>"), std::string::npos);
  EXPECT_NE(listing.body.find("<a href=\"a.txt\">a.txt</a>"), std::string::npos);
  EXPECT_EQ(listing.headers["cache-control"], "no-cache");
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/dir", auth()).headers["location"], "dir/");

  auto file = HttpRequest(port, "GET", "/workspace/file/a.txt", auth());
  EXPECT_EQ(file.headers["content-type"], "text/plain; charset=utf-8");
  ASSERT_FALSE(file.headers["last-modified"].empty());
  auto range = HttpRequest(port, "GET", "/workspace/file/a.txt", auth({{"Range", "bytes=1-3"}}));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "lph");
  EXPECT_EQ(range.headers["content-range"], "bytes 1-3/5");
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt", auth({{"Range", "bytes=9-"}})).status, 416);
  // No suffix of an empty file exists.
  root.Write("ws/empty.txt", "");
  auto suffix = HttpRequest(port, "GET", "/workspace/file/empty.txt", auth({{"Range", "bytes=-1"}}));
  EXPECT_EQ(suffix.status, 416);
  EXPECT_EQ(suffix.headers["content-range"], "bytes */0");
  // A file over the read limit (sparse: it takes no room) says so.
  {
    std::FILE* big = std::fopen((ws + "/big.bin").c_str(), "w");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(::ftruncate(fileno(big), (256ll << 20) + 1), 0);
    std::fclose(big);
  }
  auto tooBig = HttpRequest(port, "GET", "/workspace/file/big.bin", auth());
  EXPECT_EQ(tooBig.status, 403);
  EXPECT_EQ(tooBig.body, "403 Forbidden: file is larger than 256 MiB\n");
  auto notModified =
      HttpRequest(port, "GET", "/workspace/file/a.txt", auth({{"If-Modified-Since", file.headers["last-modified"]}}));
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt",
                        auth({{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}})).status,
            412);
  auto head = HttpRequest(port, "HEAD", "/workspace/file/a.txt", auth());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "5");
  EXPECT_EQ(head.body, "");
  root.Write("ws/site/index.html", "<p>hi</p>");
  auto index = HttpRequest(port, "GET", "/workspace/file/site/", auth());
  EXPECT_EQ(index.body, "<p>hi</p>");
  EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/site/index.html", auth()).headers["location"], "./");

  // Markup in a name is shown as text ("</" makes a directory "<b>x<").
  root.Write("ws/<b>x</b>.txt", "x");
  for (const std::string dir : {"", "%3Cb%3Ex%3C/"}) {
    SCOPED_TRACE(dir);
    std::string names = HttpRequest(port, "GET", "/workspace/file/" + dir, auth()).body;
    EXPECT_NE(names.find(dir.empty() ? "&lt;b&gt;x&lt;/" : "b&gt;.txt"), std::string::npos) << names;
    EXPECT_EQ(names.find("<b>"), std::string::npos) << names;
    EXPECT_EQ(names.find("b>.txt"), std::string::npos) << names;
  }
}

// The workspace is the folder at its path: once it is moved away and
// another put there, every read sees what the writes saved, on whichever of
// the server's threads it lands.
TEST_F(DevServer, AReplacedWorkspaceFolderIsReadWhereItIsWritten) {
  for (int i = 0; i < 64; ++i) ASSERT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt", auth()).body, "alpha");
  fs::rename(ws, root.path() + "/ws.bak");
  root.Write("ws/other.txt", "restored");
  ASSERT_EQ(HttpRequest(port, "PUT", "/workspace/file/a.txt", auth(), "saved").status, 204);
  EXPECT_EQ(root.Read("ws/a.txt"), "saved");
  for (int i = 0; i < 64; ++i) {
    auto got = HttpRequest(port, "GET", "/workspace/file/a.txt", auth());
    ASSERT_EQ(got.status, 200);
    ASSERT_EQ(got.body, "saved") << "request " << i;
  }
  EXPECT_EQ(root.Read("ws.bak/a.txt"), "alpha");
}

TEST_F(DevServer, LastModifiedIsTheFilesTimeInHttpForm) {
  struct Case {
    std::time_t mtime;
    std::string header;
  };
  for (const Case& c : {Case{784111777, "Sun, 06 Nov 1994 08:49:37 GMT"}, Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
                        Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"}, Case{-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
                        Case{4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"}}) {
    SCOPED_TRACE(c.header);
    timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (ws + "/a.txt").c_str(), times, 0), 0);
    EXPECT_EQ(HttpRequest(port, "GET", "/workspace/file/a.txt", auth()).headers["last-modified"], c.header);
  }
}

TEST_F(DevServer, NothingOutsideTheWorkspaceIsReadOrWritten) {
  struct Case {
    std::string method, target, body;
  };
  std::vector<Case> cases = {
      {"GET", "/workspace/file/../../outside/secret.txt", ""},
      {"GET", "/workspace/file/%2e%2e/%2e%2e/outside/secret.txt", ""},
      {"GET", "/workspace/file/..%2F..%2Foutside%2Fsecret.txt", ""},
      {"GET", "/workspace/file//..//..//outside/secret.txt", ""},
      {"GET", "/workspace/file/..\\..\\outside\\secret.txt", ""},
      {"GET", "/workspace/file/link/secret.txt", ""},
      {"PUT", "/workspace/file/../../outside/secret.txt", "pwned"},
      {"PUT", "/workspace/file/%2e%2e/%2e%2e/outside/secret.txt", "pwned"},
      {"PUT", "/workspace/file/..\\..\\outside\\secret.txt", "pwned"},
      {"PUT", "/workspace/file/link/secret.txt", "pwned"},
      {"PUT", "/workspace/file/link/new.txt", "pwned"},
      {"PUT", "/workspace/file/dangling", "pwned"},
      {"POST", "/workspace/rename", R"({"from":"a.txt","to":"dangling/x"})"},
      // The file calls would see only what comes before the NUL: a.txt.
      {"PUT", "/workspace/file/a.txt%00.evil", "pwned"},
      {"DELETE", "/workspace/file/link/secret.txt", ""},
      {"POST", "/workspace/rename", R"({"from":"link/secret.txt","to":"stolen.txt"})"},
      {"POST", "/workspace/rename", R"({"from":"a.txt","to":"link/a.txt"})"},
      {"GET", "/workspace/file/sib/key.txt", ""},
      {"GET", "/workspace/file/sibabs/key.txt", ""},
      {"GET", "/workspace/file/sibfile", ""},
      {"GET", "/workspace/file/sib/", ""},
      {"PUT", "/workspace/file/sib/key.txt", "pwned"},
      {"PUT", "/workspace/file/sibabs/new.txt", "pwned"},
      {"PUT", "/workspace/file/sibfile", "pwned"},
      {"DELETE", "/workspace/file/sibabs/key.txt", ""},
      {"POST", "/workspace/rename", R"({"from":"sib/key.txt","to":"stolen.txt"})"},
      {"POST", "/workspace/rename", R"({"from":"a.txt","to":"sibabs/a.txt"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto r = HttpRequest(port, c.method, c.target, auth(), c.body);
    EXPECT_NE(r.status / 100, 2) << r.body;
    EXPECT_EQ(r.body.find("TOPSECRET"), std::string::npos);
  }
  EXPECT_EQ(root.Read("outside/secret.txt"), "TOPSECRET");
  std::vector<std::string> outsideFiles;
  for (auto& e : fs::directory_iterator(root.path() + "/outside")) outsideFiles.push_back(e.path().filename());
  EXPECT_EQ(outsideFiles, std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(root.Read("ws-secret/key.txt"), "TOPSECRET");
  std::vector<std::string> siblingFiles;
  for (auto& e : fs::directory_iterator(root.path() + "/ws-secret")) siblingFiles.push_back(e.path().filename());
  EXPECT_EQ(siblingFiles, std::vector<std::string>{"key.txt"});
  EXPECT_FALSE(fs::exists(ws + "/stolen.txt"));
  EXPECT_EQ(root.Read("ws/a.txt"), "alpha");

  // ".." is clamped at the workspace root: this names ws/a.txt.
  auto clamped = HttpRequest(port, "POST", "/workspace/rename", auth(), R"({"from":"../../a.txt","to":"moved.txt"})");
  EXPECT_EQ(clamped.status, 204);
  EXPECT_EQ(root.Read("ws/moved.txt"), "alpha");
}

TEST_F(DevServer, TrashAndRenames) {
  struct Case {
    std::string body;
    int status;
  };
  root.Write("ws/c.txt", "gamma");
  std::vector<Case> cases = {
      // Only what comes before a NUL would reach the file calls: a.txt.
      {R"({"from":"a.txt\u0000.x","to":"c.txt"})", 400},
      {R"({"from":"c.txt","to":"a.txt\u0000.x"})", 400},
      {R"({"from":"a.txt","to":"a.txt"})", 204},
      {R"({"from":"missing.txt","to":"x.txt"})", 404},
      {R"({"from":"a.txt","to":"nodir/a.txt"})", 404},
      {R"({"from":"a.txt","to":"c.txt"})", 204},
      {R"({"from":"x\\y","to":"c.txt"})", 400},
      {R"({"from":"c.txt","to":"x\\y"})", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(HttpRequest(port, "POST", "/workspace/rename", auth(), c.body).status, c.status);
  }
  EXPECT_EQ(root.Read("ws/c.txt"), "alpha");
  EXPECT_FALSE(fs::exists(ws + "/a.txt"));
  // Within the same second as the rename's copy, most likely: a name of its own.
  EXPECT_EQ(HttpRequest(port, "PUT", "/workspace/file/c.txt", auth(), "new").status, 204);
  EXPECT_EQ(HttpRequest(port, "DELETE", "/workspace/file/dir", auth()).status, 204);
  EXPECT_FALSE(fs::exists(ws + "/dir"));

  std::vector<std::string> names = trash();
  ASSERT_EQ(names.size(), 3u);
  std::regex stamp(R"((c\.txt|dir)-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)(-\d+)?)");
  std::map<std::string, int> copies;
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, stamp)) << n;
    std::string p = ws + "/.corbelix/Trash/" + n;
    if (fs::is_regular_file(p)) ++copies[root.Read("ws/.corbelix/Trash/" + n)];
    if (fs::is_directory(p)) {
      EXPECT_TRUE(fs::exists(p + "/b.txt"));
    }
  }
  EXPECT_EQ(copies, (std::map<std::string, int>{{"alpha", 1}, {"gamma", 1}}));
  EXPECT_EQ(root.Read("ws/.corbelix/.gitignore"), ".*\n*\n");
  struct stat st;
  ASSERT_EQ(stat((ws + "/.corbelix/Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Files of one base name saved and deleted within a second or so each keep
// a copy of their own, named by the base name and the time, with a counter
// after a clash.
TEST_F(DevServer, TrashKeepsEveryCopy) {
  root.Write("ws/a/index.js", "A1");
  root.Write("ws/b/index.js", "B1");
  struct Step {
    const char* method;
    const char* file;
    const char* body;
  };
  const Step steps[] = {
      {"PUT", "a/index.js", "A2"}, {"PUT", "b/index.js", "B2"}, {"PUT", "a/index.js", "A3"},
      {"DELETE", "a/index.js", ""}, {"DELETE", "b/index.js", ""},
  };
  for (const Step& s : steps)
    ASSERT_EQ(HttpRequest(port, s.method, std::string("/workspace/file/") + s.file, auth(), s.body).status, 204)
        << s.method << " " << s.file;
  std::regex form(R"(index\.js-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)(-[2-9]|-\d\d+)?)");
  std::multiset<std::string> kept;
  for (const std::string& n : trash()) {
    EXPECT_TRUE(std::regex_match(n, form)) << n;
    kept.insert(root.Read("ws/.corbelix/Trash/" + n));
  }
  EXPECT_EQ(kept, (std::multiset<std::string>{"A1", "A2", "A3", "B1", "B2"}));
}

// Names up to the file system's limit save, new and over an old file (the
// trash copy takes a shortened name), and delete into the trash.
TEST_F(DevServer, LongNamesSaveAndDelete) {
  auto escaped = [](const std::string& name) {
    std::string out;
    char hex[4];
    for (unsigned char c : name) {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
    return out;
  };
  std::vector<std::string> names;
  for (size_t len : {240, 245, 250, 255}) names.push_back(std::string(len, 'n'));
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";
  names.push_back(accents);
  names.push_back(accents + "abcdefghijklmno");
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    std::string target = "/workspace/file/" + escaped(name);
    EXPECT_EQ(HttpRequest(port, "PUT", target, auth(), "one").status, 204);
    EXPECT_EQ(root.Read("ws/" + name), "one");
    EXPECT_EQ(HttpRequest(port, "PUT", target, auth(), "two").status, 204);
    EXPECT_EQ(root.Read("ws/" + name), "two");
    EXPECT_EQ(HttpRequest(port, "DELETE", target, auth()).status, 204);
    EXPECT_FALSE(fs::exists(ws + "/" + name));
  }
  std::multiset<std::string> kept;
  for (const std::string& n : trash()) {
    EXPECT_LE(n.size(), 255u);
    kept.insert(root.Read("ws/.corbelix/Trash/" + n));
  }
  EXPECT_EQ(kept.count("one"), names.size());
  EXPECT_EQ(kept.count("two"), names.size());
  for (const auto& e : fs::directory_iterator(ws))
    EXPECT_TRUE(e.path().filename() == ".corbelix" || e.path().filename().string()[0] != '.') << e.path();
}

// A write that cannot finish (no file may grow past 4 KiB) leaves the file
// as it was and no temporary file beside it; a new file is not made.
TEST_F(DevServer, AFailedWriteLeavesTheFileAsItWas) {
  server.reset();
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  start({"--fsize=4096", testsupport::CorbelixBinary(), "dev-server", "--workspace", ws, "--secret", kSecret,
         "--from-plugin"},
        {}, "/usr/bin/prlimit");
  ::sigaction(SIGXFSZ, &old, nullptr);
  const std::string big(10000, 'x');
  for (const char* file : {"a.txt", "dir/new.txt"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(HttpRequest(port, "PUT", std::string("/workspace/file/") + file, auth(), big).status, 500);
  }
  EXPECT_EQ(root.Read("ws/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(ws + "/dir/new.txt"));
  for (const char* d : {"", "/dir"})
    for (auto& e : fs::directory_iterator(ws + d))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  // A write that fits still goes through.
  EXPECT_EQ(HttpRequest(port, "PUT", "/workspace/file/a.txt", auth(), "fits").status, 204);
  EXPECT_EQ(root.Read("ws/a.txt"), "fits");
}

// A saved file keeps its mode: a script stays executable.
TEST_F(DevServer, ASaveKeepsTheFilesMode) {
  std::string script = root.Write("ws/run.sh", "#!/bin/sh\n", 0755);
  ASSERT_EQ(HttpRequest(port, "PUT", "/workspace/file/run.sh", auth(), "#!/bin/sh\necho hi\n").status, 204);
  EXPECT_EQ(root.Read("ws/run.sh"), "#!/bin/sh\necho hi\n");
  struct stat st;
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

namespace websocket = boost::beast::websocket;

struct WsClient {
  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
  WsClient(int port, const std::string& target, const std::string& origin = "") {
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(boost::beast::http::field::origin, origin);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
  }
  std::string next() {
    boost::beast::flat_buffer b;
    ws.read(b);
    return boost::beast::buffers_to_string(b.data());
  }
};

// Changes a file until each client has had a frame of it (a connection is
// registered a moment after its handshake, and the watcher reports nothing
// before its walk is done), then makes one last change: the frames after
// that one's are the same on both.
void alignFrames(testsupport::TempDir& root, WsClient& a, WsClient& b) {
  std::jthread prober([&](std::stop_token stop) {
    for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) {
      root.Write("ws/probe", std::to_string(i));
      std::this_thread::sleep_for(10ms);
    }
    // Never seen: the reads fail rather than wait for ever.
    if (!stop.stop_requested())
      for (WsClient* c : {&a, &b}) ::shutdown(c->ws.next_layer().native_handle(), SHUT_RDWR);
  });
  for (WsClient* c : {&a, &b})
    while (c->next().find(R"("file":"probe")") == std::string::npos) {
    }
  prober.request_stop();
  prober.join();
  root.Write("ws/aligned", "");
  for (WsClient* c : {&a, &b})
    while (c->next() != R"({"type":"CREATE","file":"aligned"})") {
    }
}

TEST_F(DevServer, NotificationFrames) {
  std::string target = std::string("/workspace/notifications?Authorization=") + kSecret;
  WsClient client(port, target, "http://localhost:4000");
  WsClient other(port, target);
  alignFrames(root, client, other);

  // Each step and the frames it must give, in order (others may come between).
  struct Step {
    std::function<void()> act;
    std::vector<std::string> frames;
  };
  std::vector<Step> steps = {
      {[&] { HttpRequest(port, "PUT", "/workspace/file/n.txt", auth(), "one"); },
       {R"({"type":"CREATE","file":"n.txt"})"}},
      // A write replaces the file whole: the new one is moved into place.
      {[&] { HttpRequest(port, "PUT", "/workspace/file/dir/b.txt", auth(), "two"); },
       {R"({"type":"CREATE","file":"dir/b.txt"})"}},
      {[&] { fs::remove(ws + "/n.txt"); }, {R"({"type":"REMOVE","file":"n.txt"})"}},
      {[&] { HttpRequest(port, "POST", "/workspace/rename", auth(), R"({"from":"a.txt","to":"r.txt"})"); },
       {R"({"type":"RENAME","file":"a.txt"})", R"({"type":"CREATE","file":"r.txt"})"}},
      {[&] { root.Write("ws/.hidden", "x"); chmod((ws + "/r.txt").c_str(), 0600); HttpRequest(port, "PUT", "/workspace/file/end", auth(), ""); },
       {R"({"type":"CREATE","file":"end"})"}},
  };
  std::vector<std::string> seen;
  for (Step& s : steps) {
    s.act();
    for (const std::string& want : s.frames) {
      for (;;) {
        std::string got = client.next();
        seen.push_back(got);
        EXPECT_EQ(got.find("CHMOD"), std::string::npos) << got;
        EXPECT_EQ(got.find(".hidden"), std::string::npos) << got;
        EXPECT_EQ(got.find(".tmp-"), std::string::npos) << got;
        // A file being written before it is linked is not there to read.
        EXPECT_FALSE(std::regex_search(got, std::regex("#[0-9]+\""))) << got;
        if (got == want) break;
      }
    }
  }
  // The second connection got the same frames.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(other.next(), seen[i]);
}

TEST_F(DevServer, WebsocketOriginAndSecret) {
  std::string target = std::string("/workspace/notifications?Authorization=") + kSecret;
  EXPECT_THROW(WsClient(port, target, "https://evil.example"), boost::system::system_error);
  EXPECT_THROW(WsClient(port, "/workspace/notifications"), boost::system::system_error);
  EXPECT_THROW(WsClient(port, "/workspace/notifications?Authorization=sekriT"), boost::system::system_error);
  EXPECT_NO_THROW(WsClient(port, target, "https://app.corbelix.io"));
}

TEST(DevServerCommand, ArgumentsAndPortReport) {
  auto missing = testsupport::RunCorbelix({"dev-server"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find("Missing --secret parameter"), std::string::npos);
  auto remote = testsupport::RunCorbelix({"dev-server", "--disable-auth", "--host", "0.0.0.0"});
  EXPECT_EQ(remote.status, 255);

  testsupport::TempDir root;
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  std::vector<Case> cases = {
      {{"dev-server", "--secret", "abc"}, "&templatepath=template.yaml&secret=abc to start\nediting.\n"},
      {{"dev-server", "--disable-auth", "--secret", "abc"}, "&templatepath=template.yaml&secret=abc to start\n"},
      {{"dev-server", "--disable-auth"}, "&templatepath=template.yaml to start\n"},
  };
  for (const Case& c : cases) {
    testsupport::BackgroundProcess p(c.args, {{"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}}, root.path(),
                                     root.path());
    auto out = p.WaitOut("elsewhere.\n\t", 10s);
    ASSERT_TRUE(out) << p.Err();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*out, m, std::regex("^Open https://app\\.corbelix\\.io/local\\?port=([0-9]+)")))
        << *out;
    EXPECT_NE(out->find(c.tail), std::string::npos) << *out;
    EXPECT_EQ(out->substr(out->size() - 3), ".\n\t");
    EXPECT_EQ(HttpRequest(std::stoi(m[1]), "GET", "/workspace/file/nothing", {{"Authorization", "abc"}}).status, 404);
  }
}

}  // namespace
