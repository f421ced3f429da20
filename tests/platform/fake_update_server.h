// An update server on loopback for the self-updater's tests, on the shared
// fake service: fixed replies by path, and a record of the paths asked for;
// with the paths, documents and file reads those tests share.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_service.h"
#include "platform/base64.h"
#include "platform/digest.h"
#include "platform/selfupdate.h"

namespace testsupport {

// Any path not served answers as the real update host does.
class FakeUpdateServer {
 public:
  FakeUpdateServer() { service_.On("GET", "/*", FakeReply::Text("404 page not found\n", 404)); }

  std::string Base() const { return service_.BaseUrl() + "/"; }

  void Serve(const std::string& path, std::string body, int status = 200) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = "application/octet-stream";
    service_.On("GET", path, std::move(reply));
  }

  // Any reply of the fake service: a trickle, one without end.
  void Serve(const std::string& path, FakeReply reply) { service_.On("GET", path, std::move(reply)); }

  // The paths asked for, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> paths;
    for (const FakeRequest& r : service_.Requests()) paths.push_back(r.path);
    return paths;
  }

 private:
  FakeService service_;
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
