#include "fake_service.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "accepted_sockets.h"
#include "unending_body.h"
#include "version/version.h"

namespace testsupport {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
  FakeService::Handler handler;
  std::deque<FakeReply> queued;
};

}  // namespace

std::vector<std::string> FakeRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) out.push_back(v);
  }
  return out;
}

std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

bool FakeRequest::HasHeader(const std::string& name) const { return !HeaderValues(name).empty(); }

struct FakeService::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<FakeRequest> requests;
  std::string latestVersion = version::Version;

  // Sleeps for d, or less when the service stops.
  void pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    std::unique_lock<std::mutex> lock(mu);
    wake.wait_for(lock, d, [this] { return stopping; });
  }

  Route* find(const std::string& method, const std::string& path) {
    Route* best = nullptr;
    for (Route& r : routes) {
      if (r.method != method) continue;
      if (!r.prefix && r.path == path) return &r;
      if (r.prefix && path.rfind(r.path, 0) == 0 && (!best || r.path.size() > best->path.size())) best = &r;
    }
    return best;
  }

  Route& route(const std::string& method, const std::string& path) {
    bool prefix = !path.empty() && path.back() == '*';
    std::string p = prefix ? path.substr(0, path.size() - 1) : path;
    for (Route& r : routes) {
      if (r.method == method && r.path == p && r.prefix == prefix) return r;
    }
    routes.push_back(Route{method, p, prefix, nullptr, {}});
    return routes.back();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest fr;
    fr.method = req.method;
    fr.target = req.target;
    size_t q = fr.target.find('?');
    fr.path = fr.target.substr(0, q);
    fr.query = q == std::string::npos ? "" : fr.target.substr(q + 1);
    // cpp-httplib adds its own entries for the connection's addresses.
    for (const auto& [k, v] : req.headers)
      if (k != "LOCAL_ADDR" && k != "LOCAL_PORT" && k != "REMOTE_ADDR" && k != "REMOTE_PORT") fr.headers.emplace_back(k, v);
    fr.body = req.body;

    FakeReply reply;
    bool found = false;
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(fr);
      if (fr.method == "GET" && fr.path == VersionDocumentPath() && !find(fr.method, fr.path)) {
        reply = FakeReply::Json("{\"version\":\"" + latestVersion + "\",\"sha256\":\"\"}");
        found = true;
      } else if (Route* r = find(fr.method, fr.path)) {
        found = true;
        if (!r->queued.empty()) {
          reply = std::move(r->queued.front());
          r->queued.pop_front();
        } else {
          handler = r->handler;
        }
      }
    }
    if (handler) reply = handler(fr);
    if (!found) reply = FakeReply::Text("no route for " + fr.method + " " + fr.path, 404);

    pause(reply.delay);
    if (reply.drop) {
      ResetAcceptedConnection(port, req.remote_port);
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    auto wait = [this](std::chrono::milliseconds d) {
      pause(d);
      std::lock_guard<std::mutex> lock(mu);
      return !stopping;
    };
    if (reply.trickle.count() > 0) {
      TrickleBody(res, reply.contentType, reply.trickle, wait);
    } else if (reply.endless) {
      EndlessBody(res, reply.contentType, wait);
    } else if (reply.bodyDelay.count() > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      auto wait = reply.bodyDelay;
      res.set_content_provider(body->size(), reply.contentType,
                               [this, body, wait](size_t offset, size_t length, httplib::DataSink& sink) {
                                 pause(wait);
                                 sink.write(body->data() + offset, length);
                                 return true;
                               });
    } else {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  }
};

FakeService::FakeService() : state_(std::make_shared<State>()) {
  State* s = state_.get();
  auto h = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->server.Get(".*", h);
  s->server.Post(".*", h);
  s->server.Put(".*", h);
  s->server.Delete(".*", h);
  s->server.Patch(".*", h);
  s->server.Options(".*", h);
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  // Clients keep their connections open, as they do with the real
  // endpoints; an idle one holds a worker.
  s->server.set_keep_alive_max_count(1000);
  s->server.set_keep_alive_timeout(30);
  s->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  // The server would wait out the keep-alive time of idle connections.
  ShutdownAcceptedConnections(state_->port);
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeService::Port() const { return state_->port; }

std::string FakeService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeService::On(const std::string& method, const std::string& path, FakeReply reply) {
  On(method, path, [reply](const FakeRequest&) { return reply; });
}

void FakeService::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->route(method, path).handler = std::move(handler);
}

void FakeService::Queue(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->route(method, path).queued.push_back(std::move(reply));
}

void FakeService::SetLatestVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->latestVersion = version;
}

std::string FakeService::VersionDocumentPath() {
#if defined(__aarch64__)
  return "/updates/linux-arm64.json";
#else
  return "/updates/linux-amd64.json";
#endif
}

std::vector<FakeRequest> FakeService::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

std::vector<FakeRequest> FakeService::RequestsTo(const std::string& method, const std::string& path) const {
  std::vector<FakeRequest> out;
  for (FakeRequest& r : Requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::vector<FakeRequest> FakeService::ServiceRequests() const {
  std::vector<FakeRequest> out;
  for (FakeRequest& r : Requests()) {
    if (r.path != VersionDocumentPath()) out.push_back(std::move(r));
  }
  return out;
}

void FakeService::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->requests.clear();
}

}  // namespace testsupport
