// An in-process fake of the hosted service and its update host, on
// 127.0.0.1 with a free port: scripted replies by method and path, and a
// record of every request.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct FakeRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // raw path without the query
  std::string query;   // raw query without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // by name, as cpp-httplib keeps them
  std::string body;

  // Every value of a header (names match in any letter case).
  std::vector<std::string> HeaderValues(const std::string& name) const;
  // The first value, or "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  // Waits before anything is sent.
  std::chrono::milliseconds delay{0};
  // Waits after the status line and headers, before the body.
  std::chrono::milliseconds bodyDelay{0};
  // The request is read whole, then its connection reset with no answer.
  bool drop = false;
  // The body never completes (unending_body.h): a trickle of one byte each
  // interval, or an endless chunked one.
  std::chrono::milliseconds trickle{0};
  bool endless = false;

  static FakeReply Json(std::string body, int status = 200) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FakeReply Drop() {
    FakeReply r;
    r.drop = true;
    return r;
  }
  static FakeReply Trickle(std::chrono::milliseconds every) {
    FakeReply r;
    r.trickle = every;
    return r;
  }
  static FakeReply Endless() {
    FakeReply r;
    r.endless = true;
    return r;
  }
  static FakeReply Text(std::string body, int status) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "text/plain";
    return r;
  }
};

class FakeService {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // Starts listening at once; stops with the object.
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int Port() const;
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  // The reply for every request with this method and raw path (no query).
  // A path ending in "*" matches every path that begins with the rest.
  void On(const std::string& method, const std::string& path, FakeReply reply);
  void On(const std::string& method, const std::string& path, Handler handler);
  // Replies used once each, in order, before the route's standing reply.
  void Queue(const std::string& method, const std::string& path, FakeReply reply);

  // The update host's latest-version document for this build's platform.
  void SetLatestVersion(const std::string& version);
  // The platform document's path, "/updates/linux-amd64.json" or the like.
  static std::string VersionDocumentPath();

  // Every request so far, the version document's included.
  std::vector<FakeRequest> Requests() const;
  // Those with this method and raw path.
  std::vector<FakeRequest> RequestsTo(const std::string& method, const std::string& path) const;
  // Requests other than the version document's.
  std::vector<FakeRequest> ServiceRequests() const;
  void ClearRequests();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
