/*
 * Plays the AWS services on a local HTTP port, with replies a test scripts by operation name. Each
 * request is recorded and reduced to an operation, then answered by the first source that applies:
 * a drawn fault, a queued reply, a handler, the upstream or the stored builds. The reply is then
 * delayed, stalled, reset, streamed or rendered in the error form of the request's protocol. Test
 * threads and server workers share State under its mutex, which is released before handlers run or
 * replies are sent.
 */
#include "fake_aws.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "accepted_sockets.h"
#include "unending_body.h"

namespace testsupport {

namespace {

// Header names compare without regard to case.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<std::pair<std::string, std::string>> parseForm(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= text.size()) {
    // Splitting comes before decoding, so an encoded %26 stays inside its value. "a=1&&b" gives
    // (a, 1) and (b, empty): the empty item between the two '&' is dropped, and a name without '='
    // gets an empty value.
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string k = item.substr(0, eq), v = eq == std::string::npos ? "" : item.substr(eq + 1);
      out.emplace_back(httplib::detail::decode_url(k, true), httplib::detail::decode_url(v, true));
    }
    start = end + 1;
  }
  return out;
}

// What is scripted for one operation or glob. Queued replies go first, each used once; the handler
// answers when the queue is empty.
struct Route {
  std::string pattern;
  FakeAws::Handler handler;
  std::deque<AwsReply> queued;
};

}  // namespace

std::string AwsRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return "";
}

std::string AwsRequest::Param(const std::string& name) const {
  // Parameters come from the query of a GET and from the body of other methods. The first match
  // wins, and a missing name looks the same as an empty value.
  for (const auto& [k, v] : parseForm(method == "GET" ? query : body))
    if (k == name) return v;
  return "";
}

std::string AwsRequest::SigningService() const {
  // Credential=AKID/20240101/us-east-1/cloudformation/aws4_request
  std::string auth = Header("Authorization");
  size_t end = auth.find("/aws4_request");
  if (end == std::string::npos) return "";
  // The service is the part between "/aws4_request" and the slash before it, "cloudformation" in
  // the example above. A request without such a credential gives an empty text.
  size_t start = auth.rfind('/', end - 1);
  return start == std::string::npos ? "" : auth.substr(start + 1, end - start - 1);
}

nlohmann::json AwsRequest::Json() const {
  // Parsing without exceptions turns a malformed body into a null value.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  return doc.is_discarded() ? nlohmann::json() : doc;
}

AwsReply AwsReply::Json(const nlohmann::json& body, int status) {
  AwsReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

AwsReply AwsReply::Xml(std::string body, int status) { return Raw(std::move(body), "text/xml", status); }

AwsReply AwsReply::Raw(std::string body, std::string contentType, int status) {
  AwsReply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

// Just sets a flag: handle acts on it before render, so status and body play no part. Stall works
// the same way.
AwsReply AwsReply::Reset() {
  AwsReply r;
  r.reset = true;
  return r;
}

AwsReply AwsReply::Stall() {
  AwsReply r;
  r.stall = true;
  return r;
}

AwsReply AwsReply::Trickle(std::chrono::milliseconds every) {
  AwsReply r;
  r.trickle = every;
  r.contentType = "text/xml";
  return r;
}

AwsReply AwsReply::Endless() {
  AwsReply r;
  r.endless = true;
  r.contentType = "text/xml";
  return r;
}

// An empty code without the throttling flag is rendered as an ordinary reply, since render tells
// errors by their code.
AwsReply AwsReply::Error(std::string code, std::string message, int status) {
  AwsReply r;
  r.status = status;
  r.errorCode = std::move(code);
  r.errorMessage = std::move(message);
  return r;
}

AwsReply AwsReply::LambdaInvoke(int status, std::string payload, std::string functionError, std::string logResultBase64) {
  AwsReply r = Raw(std::move(payload), "application/json", status);
  r.headers.emplace_back("X-Amz-Executed-Version", "$LATEST");
  // An error in the function travels as a header beside the payload, apart from the HTTP status.
  // An empty argument leaves its header out.
  if (!functionError.empty()) r.headers.emplace_back("X-Amz-Function-Error", functionError);
  if (!logResultBase64.empty()) r.headers.emplace_back("X-Amz-Log-Result", logResultBase64);
  return r;
}

// What the server's workers and the test's threads share. mu guards stopping, routes, requests,
// builds, upstream and faults; wake goes with stopping. The port is set before the server thread
// starts and just read after that.
struct FakeAws::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<AwsRequest> requests;
  std::vector<nlohmann::json> builds;
  std::string upstream;
  struct FaultRule {
    double throttled = 0, failing = 0;
    unsigned seed = 0;
    // With a generator per operation, the draws for one operation do not depend on how requests
    // for others interleave with it.
    std::map<std::string, std::mt19937> streams;  // by operation
  };
  std::map<std::string, FaultRule> faults;  // by signing service

  // Under mu: a fault drawn for the request, if any.
  std::optional<AwsReply> fault(const AwsRequest& req) {
    auto it = faults.find(req.SigningService());
    if (it == faults.end()) return std::nullopt;
    FaultRule& rule = it->second;
    auto stream = rule.streams.find(req.operation);
    if (stream == rule.streams.end())
      stream = rule.streams.emplace(req.operation, std::mt19937(rule.seed ^ std::hash<std::string>()(req.operation))).first;
    // One draw decides both kinds. With throttled 0.2 and failing 0.1, a draw of 0.15 throttles,
    // 0.25 gives the 503 and 0.5 lets the request through.
    double x = std::uniform_real_distribution<double>(0.0, 1.0)(stream->second);
    if (x < rule.throttled) {
      // The code stays empty because its name depends on the protocol; render fills it in.
      AwsReply r = AwsReply::Error("", "Rate exceeded", 400);
      r.throttling = true;
      return r;
    }
    if (x < rule.throttled + rule.failing) return AwsReply::Error("ServiceUnavailable", "Service is unavailable", 503);
    return std::nullopt;
  }

  // The upstream's reply to the request, as it came.
  AwsReply forward(const httplib::Request& httpReq) {
    std::string origin;
    {
      // Copied under the lock and used after it, so a slow upstream does not hold up other
      // requests.
      std::lock_guard<std::mutex> lock(mu);
      origin = upstream;
    }
    // The library parses the origin with a regular expression it makes once,
    // which the thread sanitizer cannot see made before another thread uses
    // it: one client is made at a time.
    static std::mutex making;
    std::unique_lock<std::mutex> made(making);
    httplib::Client client(origin);
    // Just the making is serialized; the exchanges themselves may overlap.
    made.unlock();
    client.set_read_timeout(60, 0);
    httplib::Request out;
    out.method = httpReq.method;
    out.path = httpReq.target;
    out.body = httpReq.body;
    // The four upper-case names are entries the server library adds about the connection, not
    // headers the client sent. Length and connection handling belong to the new exchange. The
    // other headers go on as received.
    for (const auto& [k, v] : httpReq.headers)
      if (k != "LOCAL_ADDR" && k != "LOCAL_PORT" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" &&
          !sameName(k, "Content-Length") && !sameName(k, "Connection"))
        out.headers.emplace(k, v);
    auto res = client.send(out);
    if (!res) return AwsReply::Error("Upstream", "the upstream did not answer", 502);
    AwsReply reply = AwsReply::Raw(res->body, res->get_header_value("Content-Type"), res->status);
    // The skipped headers describe the upstream's own connection and framing, which this server
    // sets anew. Content-Type already travels in the reply's own field.
    for (const auto& [k, v] : res->headers)
      if (!sameName(k, "Content-Type") && !sameName(k, "Content-Length") && !sameName(k, "Transfer-Encoding") &&
          !sameName(k, "Connection") && !sameName(k, "Keep-Alive"))
        reply.headers.emplace_back(k, v);
    return reply;
  }

  // Finds the route by the exact pattern text, or adds an empty one. Call it under mu and use the
  // reference at once: a later push_back may move the routes.
  Route& route(const std::string& pattern) {
    for (Route& r : routes)
      if (r.pattern == pattern) return r;
    routes.push_back(Route{pattern, nullptr, {}});
    return routes.back();
  }

  Route* find(const std::string& operation) {
    Route* glob = nullptr;
    for (Route& r : routes) {
      if (r.pattern == operation) return &r;
      if (!glob && fnmatch(r.pattern.c_str(), operation.c_str(), 0) == 0) glob = &r;
    }
    return glob;
  }

  AwsReply batchGetBuilds(const AwsRequest& req) {
    nlohmann::json found = nlohmann::json::array(), missing = nlohmann::json::array();
    nlohmann::json ids = req.Json().value("ids", nlohmann::json::array());
    // Takes mu itself, so the caller must have released it: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& id : ids) {
      // Builds come back in the order of the requested ids, and an id asked for twice appears
      // twice.
      bool hit = false;
      for (const auto& b : builds)
        if (b.value("id", "") == id) {
          found.push_back(b);
          hit = true;
        }
      if (!hit) missing.push_back(id);
    }
    return AwsReply::Json({{"builds", found}, {"buildsNotFound", missing}});
  }

  static AwsRequest record(const httplib::Request& req) {
    AwsRequest r;
    r.method = req.method;
    size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers)
      if (k != "LOCAL_ADDR" && k != "LOCAL_PORT" && k != "REMOTE_ADDR" && k != "REMOTE_PORT") r.headers.emplace_back(k, v);
    r.body = req.body;
    // The target header is tried before the Action parameter. "Service.BatchGetBuilds" gives
    // "BatchGetBuilds", and a target without a dot is taken whole, since npos + 1 is 0.
    std::string target = r.Header("X-Amz-Target");
    if (!target.empty()) {
      r.protocol = AwsProtocol::Json;
      r.operation = target.substr(target.rfind('.') + 1);
    } else if (std::string action = r.Param("Action"); !action.empty()) {
      r.protocol = AwsProtocol::Query;
      r.operation = action;
    } else {
      // Neither mark is present, so method and path name the operation, as in "GET
      // /federation/credentials". The query is left out, so one route serves its variants.
      r.operation = r.method + " " + r.path;
    }
    return r;
  }

  static void render(const AwsRequest& req, const AwsReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.headers.emplace(k, v);
    std::string code = reply.errorCode;
    // A code the test gave is kept; the flag alone chooses the name that fits the request's
    // protocol.
    if (code.empty() && reply.throttling)
      code = req.protocol == AwsProtocol::Query ? "Throttling"
             : req.protocol == AwsProtocol::Json ? "ThrottlingException"
                                                 : "TooManyRequestsException";
    // Replaces whatever status the reply had, such as the 400 that Throttle sets.
    if (reply.throttling && req.protocol == AwsProtocol::Rest) res.status = 429;
    if (code.empty()) {
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    switch (req.protocol) {
      case AwsProtocol::Query: {
        std::string xml = "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" +
                          reply.errorMessage + "</Message></Error><RequestId>fake</RequestId></ErrorResponse>";
        res.set_content(xml, "text/xml");
        return;
      }
      case AwsProtocol::Json:
        res.set_content(nlohmann::json{{"__type", code}, {"message", reply.errorMessage}}.dump(),
                        "application/x-amz-json-1.1");
        return;
      case AwsProtocol::Rest:
        // This form carries the code in a header and just the message in the body.
        res.headers.emplace("x-amzn-ErrorType", code);
        res.set_content(nlohmann::json{{"message", reply.errorMessage}}.dump(), "application/json");
        return;
    }
  }

  void handle(const httplib::Request& httpReq, httplib::Response& res) {
    AwsRequest req = record(httpReq);
    AwsReply reply;
    Handler handler;
    bool scripted = false;
    bool forwarded = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before a reply is chosen, so throttled, stalled and reset requests are in the log
      // too.
      requests.push_back(req);
      // A drawn fault comes before the route and leaves its queue untouched, so the next queued
      // reply is still there for the retry.
      if (auto f = fault(req)) {
        scripted = true;
        reply = std::move(*f);
      } else if (Route* r = find(req.operation)) {
        if (!r->queued.empty()) {
          scripted = true;
          reply = std::move(r->queued.front());
          r->queued.pop_front();
        } else {
          // Copied out to run without mu, so a handler may itself call methods such as Queue or
          // Requests, which take the lock.
          handler = r->handler;
        }
      } else {
        // Just operations without any route go upstream. One whose queue has run out and that has
        // no handler falls through to the built-in replies below.
        forwarded = !upstream.empty();
      }
    }
    if (handler) {
      reply = handler(req);
    } else if (forwarded) {
      reply = forward(httpReq);
    } else if (!scripted) {
      reply = req.operation == "BatchGetBuilds"
                  ? batchGetBuilds(req)
                  : AwsReply::Error("InvalidAction", "no reply scripted for " + req.operation, 400);
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.stall) {
      std::unique_lock<std::mutex> lock(mu);
      // Holds this worker until the destructor sets stopping; the client then gets a reset instead
      // of a reply.
      wake.wait(lock, [this] { return stopping; });
      ResetAcceptedConnection(port, httpReq.remote_port);
      return;
    }
    if (reply.reset) {
      ResetAcceptedConnection(port, httpReq.remote_port);
      return;
    }
    if (reply.trickle.count() > 0 || reply.endless) {
      res.status = reply.status;
      // Waits for d or until the destructor wakes it, and gives false once stopping is set. It
      // captures this and no locals of handle, so it stays valid after handle returns.
      auto wait = [this](std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mu);
        wake.wait_for(lock, d, [this] { return stopping; });
        return !stopping;
      };
      if (reply.endless) EndlessBody(res, reply.contentType, wait);
      else TrickleBody(res, reply.contentType, reply.trickle, wait);
      return;
    }
    render(req, reply, res);
  }
};

FakeAws::FakeAws() : state_(std::make_shared<State>()) {
  // A reset connection must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // The handlers use a plain pointer, which holds because the destructor joins the server thread
  // before state_ is released.
  State* s = state_.get();
  auto h = [s](const httplib::Request& req, httplib::Response& res) { s->handle(req, res); };
  s->server.Get(".*", h);
  s->server.Post(".*", h);
  s->server.Put(".*", h);
  s->server.Delete(".*", h);
  s->server.Patch(".*", h);
  s->server.Options(".*", h);
  // Binding here, before the thread starts, makes the port known when the constructor returns and
  // lets a failure be thrown to the caller.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("fake AWS: cannot bind a port");
  // Clients keep their connections open, as they do with the real
  // endpoints; an idle one holds a worker.
  s->server.set_keep_alive_max_count(1000);
  s->server.set_keep_alive_timeout(30);
  // A stalled request holds its worker until the end as well, so the pool is large enough for many
  // at once.
  s->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The wait that follows makes sure that the first request, or an early destructor's stop, meets
  // a running server.
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAws::~FakeAws() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Set under mu so that a waiter cannot miss it between its check and its sleep. Stalled
    // workers have to be woken before the join, which waits for the workers to finish.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  // The server would wait out the keep-alive time of idle connections.
  ShutdownAcceptedConnections(state_->port);
  if (state_->thread.joinable()) state_->thread.join();
}

int FakeAws::Port() const { return state_->port; }
std::string FakeAws::Url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void FakeAws::On(const std::string& operation, AwsReply reply) {
  // The handler keeps its own copy of the reply and returns the same one for each request.
  On(operation, [reply](const AwsRequest&) { return reply; });
}

void FakeAws::On(const std::string& operation, Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Replaces an earlier handler for the same pattern; replies still queued there stay and go
  // first.
  state_->route(operation).handler = std::move(handler);
}

void FakeAws::Queue(const std::string& operation, AwsReply reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Replies leave in the order they were queued, one per request, ahead of the handler.
  state_->route(operation).queued.push_back(std::move(reply));
}

void FakeAws::Throttle(const std::string& operation, int n, const std::string& code) {
  for (int i = 0; i < n; ++i) {
    // The form, and so the default code, is known only per request.
    AwsReply r = AwsReply::Error(code, "Rate exceeded", 400);
    r.throttling = true;
    Queue(operation, std::move(r));
  }
}

void FakeAws::ResetNext(const std::string& operation) { Queue(operation, AwsReply::Reset()); }

void FakeAws::Forward(const std::string& upstream) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Takes effect from the next request that reads it; an empty upstream switches forwarding off.
  state_->upstream = upstream;
}

void FakeAws::Faults(const std::string& service, double throttled, double failing, unsigned seed) {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto& rule = state_->faults[service];
  rule.throttled = throttled;
  rule.failing = failing;
  rule.seed = seed;
  // Dropping the generators starts each operation again from the seed, so setting the same rule
  // twice repeats the same draws.
  rule.streams.clear();
}

void FakeAws::ServeAccount(const std::string& account, const std::string& alias) {
  On("GetCallerIdentity", AwsReply::Xml("<GetCallerIdentityResponse><GetCallerIdentityResult><Account>" + account +
                                        "</Account><Arn>arn:aws:iam::" + account + ":user/t</Arn><UserId>U</UserId>"
                                        "</GetCallerIdentityResult></GetCallerIdentityResponse>"));
  // With an empty alias the account lists none.
  std::string aliases = alias.empty() ? "<AccountAliases/>" : "<AccountAliases><member>" + alias + "</member></AccountAliases>";
  On("ListAccountAliases", AwsReply::Xml("<ListAccountAliasesResponse><ListAccountAliasesResult>" + aliases +
                                         "</ListAccountAliasesResult></ListAccountAliasesResponse>"));
}

void FakeAws::ServeSsoPortal(const std::string& token, const std::string& account, const std::string& role,
                             const std::string& keyId, const std::string& secret, long long expirationMs) {
  // The arguments are captured by copy because the handler outlives this call. The token is
  // checked first and gives 401; a wrong account or role then gives 403.
  On("GET /federation/credentials", [=](const AwsRequest& r) {
    if (r.Header("x-amz-sso_bearer_token") != token)
      return AwsReply::Error("UnauthorizedException", "Session token not found or invalid", 401);
    std::string gotAccount, gotRole;
    for (const auto& [k, v] : parseForm(r.query)) {
      if (k == "account_id") gotAccount = v;
      if (k == "role_name") gotRole = v;
    }
    if (gotAccount != account || gotRole != role)
      return AwsReply::Error("ForbiddenException", "No access", 403);
    return AwsReply::Json({{"roleCredentials",
                            {{"accessKeyId", keyId},
                             {"secretAccessKey", secret},
                             {"sessionToken", ""},
                             {"expiration", expirationMs}}}});
  });
}

void FakeAws::SetBuild(const nlohmann::json& build) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Builds are kept one per id: a known id is overwritten in place, which lets a test move a build
  // through its phases. Builds without an id all count as the same one.
  for (auto& b : state_->builds)
    if (b.value("id", "") == build.value("id", "")) {
      b = build;
      return;
    }
  state_->builds.push_back(build);
}

std::vector<AwsRequest> FakeAws::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy made under the lock, so the caller can read it while requests still arrive.
  return state_->requests;
}

std::vector<AwsRequest> FakeAws::RequestsFor(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  std::vector<AwsRequest> out;
  for (const auto& r : state_->requests)
    if (r.operation == operation) out.push_back(r);
  return out;
}

void FakeAws::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Empties the log alone; routes, queued replies, builds and faults stay.
  state_->requests.clear();
}

}  // namespace testsupport
