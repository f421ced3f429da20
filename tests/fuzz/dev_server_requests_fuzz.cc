// libFuzzer harness of the development server's whole request path: the
// input is what a client sends on one connection (one request or several),
// served by the server's own connection code over a socket pair, through
// the parser, the router, the secret check and the file handlers, against
// a small workspace. Whatever the input, every answer is well formed,
// nothing outside the workspace changes, and no answer carries a header
// line that the request put there.
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "devserver/server.h"

namespace devserver {
// The websocket takes the connection over; its protocol is not fuzzed here.
void AcceptNotifications(boost::asio::ip::tcp::socket socket, Request) {
  boost::system::error_code ignored;
  socket.close(ignored);
}
}  // namespace devserver

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;

std::string base, ws;
std::string outsideBefore;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void makeWorkspace() {
  std::error_code ec;
  fs::remove_all(ws, ec);
  put(ws + "/a.txt", "alpha");
  put(ws + "/dir/b.txt", "beta");
  put(ws + "/dir/index.html", "<p>");
  fs::create_directory_symlink("../outside", ws + "/link");
  fs::create_symlink("../outside/planted.txt", ws + "/dangling");
}

std::string outsideState() {
  std::string state;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == ws) {
      it.disable_recursion_pending();
      continue;
    }
    state += it->path().string() + "\n";
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      state += ss.str() + "\n";
    }
  }
  return state;
}

[[noreturn]] void fail(const std::string& what, const std::string& detail) {
  fprintf(stderr, "\nFAILED: %s\n%s\n", what.c_str(), detail.c_str());
  abort();
}

// The methods of the requests in input whose header parses, in order, as
// the server's parser reads them; and whether the request the parse stopped
// in named HEAD in its request line, which its refusal then answers with a
// header only.
std::vector<http::verb> requestMethods(const std::string& input, bool* stoppedInHead) {
  std::vector<http::verb> methods;
  *stoppedInHead = false;
  boost::asio::const_buffer rest(input.data(), input.size());
  const auto& limits = devserver::ServerLimits();
  while (rest.size() > 0) {
    // Counted as leniently as they can be: the server may take a header a
    // little past its limit when requests come pipelined in one read.
    http::request_parser<http::string_body> p;
    p.header_limit(std::numeric_limits<std::uint32_t>::max());
    p.body_limit(limits.bodyBytes);
    p.eager(true);
    // One put may stop at a piece's end (a chunk, the header) with more
    // input left, so feed the parser until it is done or stalls.
    boost::system::error_code ec;
    try {
      while (!p.is_done() && rest.size() > 0) {
        size_t n = p.put(rest, ec);
        if (ec || n == 0) break;
        rest += n;
      }
    } catch (const std::length_error&) {
      // A field too long for the header store: the server refuses it.
      break;
    }
    // The server may answer from the header alone.
    if (p.is_header_done()) methods.push_back(p.get().method());
    if (ec || !p.is_done()) {
      *stoppedInHead = !p.is_header_done() && p.get().method() == http::verb::head;
      break;
    }
  }
  return methods;
}

// Every answer in out parses as a strict parser reads it, no more answers
// came than requests (and one refusal), interim ones aside, and none sets a
// cookie.
void checkAnswers(const std::string& input, const std::string& out) {
  bool stoppedInHead = false;
  std::vector<http::verb> methods = requestMethods(input, &stoppedInHead);
  const auto& limits = devserver::ServerLimits();
  boost::asio::const_buffer rest(out.data(), out.size());
  size_t count = 0;
  while (rest.size() > 0) {
    http::response_parser<http::string_body> p;
    // A redirect's Location encodes a path of up to the request header's
    // size, three bytes for one.
    p.header_limit(4 * limits.headerBytes);
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    p.eager(true);
    if (count < methods.size() ? methods[count] == http::verb::head : count == methods.size() && stoppedInHead)
      p.skip(true);
    boost::system::error_code ec;
    size_t n = p.put(rest, ec);
    if (!ec && !p.is_done()) p.put_eof(ec);
    if (ec) fail("answer does not parse: " + ec.message(), std::string(static_cast<const char*>(rest.data()), std::min<size_t>(rest.size(), 400)));
    if (p.get().count(http::field::set_cookie)) fail("a header from the request", input.substr(0, 400));
    rest += n;
    if (n == 0) break;
    // "100 Continue" goes before the answer to a request that asked for it.
    if (p.get().result() == http::status::continue_) {
      if (!p.get().body().empty() || p.get().count(http::field::content_length))
        fail("an interim answer with a body", input.substr(0, 400));
      continue;
    }
    ++count;
  }
  if (count > methods.size() + 1)
    fail("more answers than requests (" + std::to_string(count) + " for " + std::to_string(methods.size()) + ")",
         input.substr(0, 400));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is room: the trash copies are synced.
  std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/corbelix-fuzz-XXXXXX" : "/tmp/corbelix-fuzz-XXXXXX";
  std::vector<char> dir(tmpl.begin(), tmpl.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) abort();
  base = dir.data();
  ws = base + "/ws";
  put(base + "/outside/secret.txt", "OUTSIDE");
  makeWorkspace();
  outsideBefore = outsideState();
  devserver::devServerArgs.workspace = ws;
  devserver::devServerArgs.secret = "s";
  devserver::devServerArgs.bindHost = "127.0.0.1";
  setenv("_CORBELIX_DEV_SERVER_READ_TIMEOUT", "2s", 1);
  atexit([] {
    std::error_code ec;
    fs::remove_all(base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static asio::io_context ioc;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  asio::ip::tcp::socket server(ioc);
  server.assign(asio::ip::tcp::v4(), sv[0]);
  asio::local::stream_protocol::socket client(ioc);
  client.assign(asio::local::stream_protocol(), sv[1]);

  std::string input(reinterpret_cast<const char*>(data), size);
  std::string out;
  bool ended = false;
  devserver::ServeConnection(std::move(server), [&] { ended = true; });
  asio::async_write(client, asio::buffer(input), [&](boost::system::error_code, size_t) {
    boost::system::error_code ignored;
    client.shutdown(asio::socket_base::shutdown_send, ignored);
  });
  asio::async_read(client, asio::dynamic_buffer(out), [](boost::system::error_code, size_t) {});
  ioc.restart();
  ioc.run();
  if (!ended) fail("connection still open", input.substr(0, 200));
  checkAnswers(input, out);
  bool changed = input.find("PUT") != std::string::npos || input.find("DELETE") != std::string::npos ||
                 input.find("POST") != std::string::npos;
  if (changed) {
    if (outsideState() != outsideBefore) fail("changed outside the workspace", input.substr(0, 400));
    makeWorkspace();
  }
  return 0;
}
