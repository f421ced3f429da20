// libFuzzer harness of the development server's request paths. The first
// byte picks the operation (read, write, delete, rename); the rest is the
// request target below "/workspace/file/" (for a rename: "from" is its
// decoded path and "to" its query value "to"). The handlers run against a
// small workspace with symbolic links that lead out of it; whatever the
// input, nothing outside the workspace may be read or changed.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "devserver/server.h"

namespace {

namespace fs = std::filesystem;
namespace ds = devserver;

const char* kSecret = "OUTSIDE-SECRET";

std::string base, ws;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void makeWorkspace() {
  std::error_code ec;
  fs::remove_all(ws, ec);
  put(ws + "/a.txt", "alpha");
  put(ws + "/dir/b.txt", "beta");
  fs::create_directory_symlink("../outside", ws + "/link");
  fs::create_directory_symlink(base + "/outside", ws + "/abs");
  fs::create_symlink("../outside/planted.txt", ws + "/dangling");
  fs::create_symlink("../outside/newdir", ws + "/danglingdir");
  fs::create_directory_symlink("dir", ws + "/inner");
  fs::create_symlink("loop", ws + "/loop");
}

// Everything below base but the workspace: names, kinds, contents, links.
std::map<std::string, std::string> outsideState() {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == ws) {
      it.disable_recursion_pending();
      continue;
    }
    std::string key = p.string().substr(base.size());
    if (it->is_symlink()) {
      state[key] = "-> " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      state[key] = "dir";
    } else {
      std::ifstream in(p, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      state[key] = ss.str();
    }
  }
  return state;
}

std::map<std::string, std::string> before;

[[noreturn]] void fail(const std::string& what, const std::string& detail) {
  fprintf(stderr, "\nFAILED: %s\n%s\n", what.c_str(), detail.c_str());
  abort();
}

bool hasDotElement(const std::string& path) {
  std::string p = "/" + path + "/";
  return p.find("/../") != std::string::npos || p.find("/./") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/corbelix-fuzz-XXXXXX";
  if (!mkdtemp(dir)) abort();
  base = dir;
  ws = base + "/ws";
  put(base + "/outside/secret.txt", kSecret);
  put(base + "/wsx/secret.txt", kSecret);  // shares the workspace's name as a prefix
  makeWorkspace();
  before = outsideState();
  atexit([] {
    std::error_code ec;
    fs::remove_all(base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int op = data[0] % 4;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string routed = "/workspace/file/" + input;
  auto target = ds::ParseTarget(routed);
  if (!target) return 0;

  // The router sends every unclean path to its clean form.
  std::string clean = ds::RouterClean(target->path);
  if (clean.empty() || clean[0] != '/' || clean.find("//") != std::string::npos || hasDotElement(clean))
    fail("router cleaning", target->path + " -> " + clean);
  if (ds::IsRouterClean(target->path) && clean != target->path) fail("told clean", target->path + " -> " + clean);
  std::string path;
  if (op == 3) {
    path = target->path;  // a rename's paths come from its body, uncleaned
  } else {
    if (clean != target->path || clean.compare(0, 16, "/workspace/file/") != 0) return 0;
    path = clean.substr(16);
  }

  if (auto full = ds::FullPathName(path, ws)) {
    if (*full != ws && full->compare(0, ws.size() + 1, ws + "/") != 0) fail("mapping leaves the workspace", *full);
    if (hasDotElement(full->substr(ws.size())) || full->find('\0') != std::string::npos)
      fail("mapping is not clean", *full);
  }

  ds::Request req{boost::beast::http::verb::get, "/", 11};
  ds::Response res;
  switch (op) {
    case 0:
      res = ds::ServeStatic(req, path, ws);
      // The workspace holds no secret.txt: seeing one is a listing of outside.
      if (res.body().find(kSecret) != std::string::npos || res.body().find("secret.txt") != std::string::npos)
        fail("read outside the workspace", path);
      break;
    case 1:
      req.method(boost::beast::http::verb::put);
      req.body() = "fuzz";
      res = ds::WriteFile(req, path, ws);
      break;
    case 2:
      req.method(boost::beast::http::verb::delete_);
      res = ds::DeleteFile(req, path, ws);
      break;
    case 3: {
      req.method(boost::beast::http::verb::post);
      auto to = target->query.find("to");
      nlohmann::json body = {{"from", path}, {"to", to == target->query.end() ? "" : to->second}};
      req.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      res = ds::RenameFile(req, ws);
      break;
    }
  }
  if (op != 0) {
    if (outsideState() != before) fail("changed outside the workspace", path);
    makeWorkspace();
  }
  return 0;
}
