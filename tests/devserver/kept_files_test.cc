// The files the development server keeps open between requests: a kept
// file is served as its path names it now, whatever changed since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "devserver/server.h"

namespace {

namespace ds = devserver;
namespace fs = std::filesystem;
namespace asio = boost::asio;

void setMtime(const std::string& path, std::time_t t) {
  timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Rewrites the file's bytes where they are: the same file, the same size.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Keeps the file as the server does, at the time now.
void keep(const std::string& path, std::chrono::system_clock::time_point now) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ds::ServedFile file;
  file.fd = std::make_shared<const platform::UniqueFd>(fd);
  ASSERT_EQ(::fstat(fd, &file.st), 0);
  file.type = "text/plain; charset=utf-8";
  ds::KeepFile(path, std::move(file), now);
}

// A time that makes a file written a moment ago count as settled.
std::chrono::system_clock::time_point later() { return std::chrono::system_clock::now() + std::chrono::hours(1); }

TEST(DevServerKeptFiles, AKeptFileIsServedAsItsPathNamesItNow) {
  testsupport::TempDir root;
  std::string ws = root.path() + "/ws";
  root.Write("outside.txt", "secret");
  struct Case {
    const char* name;
    std::function<void(const std::string& file, const std::string& content)> change;
    int status;
    // What the answer holds after the change, given the new content.
    bool servesNew;
  };
  const Case cases[] = {
      {"rewritten with the same size and a new time",
       [](const std::string& f, const std::string& c) {
         rewriteInPlace(f, c);
         setMtime(f, 1700000100);
       },
       200, true},
      // Its modification time set back as it was: only the change time tells.
      {"rewritten with the same size and the old time",
       [](const std::string& f, const std::string& c) {
         rewriteInPlace(f, c);
         setMtime(f, 1700000000);
       },
       200, true},
      {"replaced by another file",
       [&](const std::string& f, const std::string& c) {
         root.Write("ws/new.tmp", c);
         setMtime(ws + "/new.tmp", 1700000000);
         fs::rename(ws + "/new.tmp", f);
       },
       200, true},
      {"removed", [](const std::string& f, const std::string&) { fs::remove(f); }, 404, false},
      {"made a link out of the workspace",
       [&](const std::string& f, const std::string&) {
         fs::remove(f);
         fs::create_symlink(root.path() + "/outside.txt", f);
       },
       403, false},
  };
  // One file small enough for its bytes to be kept, one kept as a copy, one
  // kept only open.
  for (size_t size : {size_t{5}, static_cast<size_t>(ds::kKeptBytes) + 1, static_cast<size_t>(ds::kCopiedBytes) + 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      std::string before(size, 'a'), after(size, 'b');
      std::string file = root.Write("ws/a.txt", before);
      setMtime(file, 1700000000);
      keep(file, later());
      const ds::ServedFile* kept = ds::RecallFile(file);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->bytes != nullptr, size <= ds::kKeptBytes);
      struct stat held;
      ASSERT_EQ(::fstat(kept->fd->get(), &held), 0);
      EXPECT_EQ(held.st_ino != kept->st.st_ino, size > ds::kKeptBytes && size <= ds::kCopiedBytes);
      ds::Request req{boost::beast::http::verb::get, "/", 11};
      ASSERT_EQ(ds::ServeStatic(req, "a.txt", ws).body(), before);

      c.change(file, after);
      ds::Response res = ds::ServeStatic(req, "a.txt", ws);
      EXPECT_EQ(res.result_int(), c.status);
      if (c.servesNew) EXPECT_EQ(res.body(), after);
      EXPECT_EQ(res.body().find("secret"), std::string::npos);
      fs::remove(file);
    }
  }
}

// What the server's connection code answers to input, served on this
// thread, where the files it keeps are this thread's.
std::string serveHere(const std::string& input) {
  asio::io_context ioc;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "";
  asio::ip::tcp::socket server(ioc);
  server.assign(asio::ip::tcp::v4(), sv[0]);
  asio::local::stream_protocol::socket client(ioc);
  client.assign(asio::local::stream_protocol(), sv[1]);
  std::string out;
  ds::ServeConnection(std::move(server), [] {});
  asio::async_write(client, asio::buffer(input), [&](boost::system::error_code, size_t) {
    boost::system::error_code ignored;
    client.shutdown(asio::socket_base::shutdown_send, ignored);
  });
  asio::async_read(client, asio::dynamic_buffer(out), [](boost::system::error_code, size_t) {});
  ioc.run();
  return out;
}

// The server's settings for serveHere: the workspace, and "s" the secret.
void serveWorkspace(const std::string& ws) {
  ds::devServerArgs.workspace = ws;
  ds::devServerArgs.secret = "s";
}

// A request for a.txt with the secret and the extra fields.
std::string request(const std::string& method, const std::string& extra) {
  return method + " /workspace/file/a.txt HTTP/1.1\r\nHost: localhost\r\nAuthorization: s\r\n" + extra + "\r\n";
}

// A kept file's bytes go out with the header: whole, in part, or not at all
// for HEAD, each answer whole before the next.
TEST(DevServerKeptFiles, AKeptFilesBytesAreSentWholeInPartOrNotAtAll) {
  testsupport::TempDir root;
  std::string ws = root.path() + "/ws";
  std::string file = root.Write("ws/a.txt", "alphabet");
  keep(file, later());
  ASSERT_NE(ds::RecallFile(file), nullptr);
  ASSERT_NE(ds::RecallFile(file)->bytes, nullptr);
  serveWorkspace(ws);
  std::string out = serveHere(request("GET", "") + request("GET", "Range: bytes=2-4\r\n") +
                              request("HEAD", "Connection: close\r\n"));
  std::vector<std::string> answers;
  for (size_t at = out.find("HTTP/1.1 "); at != std::string::npos;) {
    size_t next = out.find("HTTP/1.1 ", at + 1);
    answers.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(answers.size(), 3u) << out;
  EXPECT_EQ(answers[0].substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(answers[0].find("\r\nContent-Length: 8\r\n\r\nalphabet"), std::string::npos) << answers[0];
  EXPECT_EQ(answers[0].size() - answers[0].find("\r\n\r\n"), 4u + 8u);
  EXPECT_EQ(answers[1].substr(0, 12), "HTTP/1.1 206");
  EXPECT_NE(answers[1].find("\r\nContent-Range: bytes 2-4/8\r\n"), std::string::npos) << answers[1];
  EXPECT_EQ(answers[1].substr(answers[1].find("\r\n\r\n")), "\r\n\r\npha");
  EXPECT_NE(answers[2].find("\r\nContent-Length: 8\r\n"), std::string::npos) << answers[2];
  EXPECT_EQ(answers[2].substr(answers[2].size() - 4), "\r\n\r\n");
}

// A kept copy's answers, once the same header came twice in a row, go out
// with their header in one piece: the same bytes as every other answer,
// whatever came between; a range, HEAD or another header is answered as
// any other.
TEST(DevServerKeptFiles, AKeptCopysAnswersSentWholeAreTheSameBytes) {
  testsupport::TempDir root;
  std::string ws = root.path() + "/ws";
  std::string body(static_cast<size_t>(ds::kKeptBytes) + 5, 'x');
  for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('a' + i % 26);
  std::string file = root.Write("ws/a.txt", body);
  keep(file, later());
  ASSERT_NE(ds::RecallFile(file), nullptr);
  ASSERT_NE(ds::RecallFile(file)->whole, nullptr);
  serveWorkspace(ws);
  const std::string origin = "Origin: http://localhost:3000\r\n";
  std::string plain = request("GET", ""), other = request("GET", origin);
  // Made at the second of two, used at the third; then two others between.
  std::string out = serveHere(plain + plain + plain + other + plain + request("GET", "Range: bytes=3-9\r\n") +
                              request("HEAD", "") + plain + request("GET", "Connection: close\r\n"));
  ASSERT_NE(ds::RecallFile(file)->whole->made, nullptr);
  std::vector<std::string> answers;
  for (size_t at = out.find("HTTP/1.1 "); at != std::string::npos;) {
    size_t end = out.find("\r\n\r\n", at) + 4;
    bool head = answers.size() == 6, range = answers.size() == 5;
    end += head ? 0 : range ? 7 : body.size();
    answers.push_back(out.substr(at, end - at));
    at = out.find("HTTP/1.1 ", end) == end ? end : std::string::npos;
  }
  ASSERT_EQ(answers.size(), 9u) << out.substr(0, 400);
  for (size_t i : {1u, 2u, 4u, 7u}) EXPECT_EQ(answers[i], answers[0]) << i;
  EXPECT_EQ(answers[0].substr(answers[0].size() - body.size()), body);
  EXPECT_NE(answers[3].find("Access-Control-Allow-Origin: http://localhost:3000\r\n"), std::string::npos);
  EXPECT_EQ(answers[3].substr(answers[3].size() - body.size()), body);
  EXPECT_EQ(answers[5].substr(answers[5].size() - 7), body.substr(3, 7));
  EXPECT_EQ(answers[6].substr(answers[6].size() - 4), "\r\n\r\n");
  EXPECT_NE(answers[8].find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(answers[8].substr(answers[8].size() - body.size()), body);
  EXPECT_EQ(out.size(), [&] {
    size_t n = 0;
    for (const auto& a : answers) n += a.size();
    return n;
  }());
  // Written since: what it holds now.
  std::string now(body.size(), 'y');
  rewriteInPlace(file, now);
  std::string again = serveHere(plain + request("GET", "Connection: close\r\n"));
  EXPECT_EQ(again.substr(again.size() - now.size()), now);
  EXPECT_EQ(again.find(body), std::string::npos);
}

// A file whose status changed a moment ago may be written again within the
// same tick of the file system's clock, unseen: it is not kept yet.
TEST(DevServerKeptFiles, AFileChangedJustNowIsNotKept) {
  testsupport::TempDir root;
  std::string file = root.Write("ws/a.txt", "alpha");
  keep(file, std::chrono::system_clock::now());
  EXPECT_EQ(ds::RecallFile(file), nullptr);
}

}  // namespace
