// An update server on loopback for the self-updater's tests: fixed replies
// by path, and a record of the paths asked for; with the paths, documents
// and file reads those tests share.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/selfupdate.h"

namespace testsupport {

class FakeUpdateServer {
 public:
  FakeUpdateServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req.path);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content("404 page not found\n", "text/plain");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the fake update server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only ends a loop that has started.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeUpdateServer() {
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void Serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = {status, std::move(body)};
  }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> replies_;
  std::vector<std::string> requests_;
};

inline std::string Gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string Sha256Base64(const std::string& data) { return platform::Base64Encode(platform::Sha256(data)); }

// The version document's path on a channel; named is a version asked for by
// name, empty for the latest.
inline std::string UpdateDocumentPath(const std::string& channel, const std::string& named = "") {
  return "/" + channel + "/" + (named.empty() ? "" : "updates/" + named + "/") + "updates/" +
         platform::UpdatePlatform() + ".json";
}

// The compressed executable's path of a version on a channel.
inline std::string UpdateBinaryPath(const std::string& channel, const std::string& version) {
  return "/" + channel + "/updates/" + version + "/" + platform::UpdatePlatform() + ".gz";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a directory, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A version document offering version for data.
inline std::string VersionDocument(const std::string& version, const std::string& data) {
  return "{\"Version\":\"" + version + "\",\"Sha256\":\"" + Sha256Base64(data) + "\"}";
}

}  // namespace testsupport
