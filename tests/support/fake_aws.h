// An in-process fake of the AWS services that moto does not serve (or not
// the way a test needs), on 127.0.0.1 with a free port. Replies are
// scripted by operation: the query protocol's Action, the operation of a
// JSON X-Amz-Target ("CodeBuild_20161006.BatchGetBuilds" is
// "BatchGetBuilds"), and "METHOD /path" for the REST protocols. Every
// request is recorded. Point a client at it with AWS_ENDPOINT_URL.
//
// With an upstream (Forward) it is also a fault front for a real peer:
// requests without a scripted reply go to moto, and the faults set with
// Faults answer some of them first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// How a request names its operation, which also decides the form of
// generated errors.
enum class AwsProtocol { Query, Json, Rest };

struct AwsRequest {
  std::string operation;  // "DescribeStacks", "BatchGetBuilds", "POST /2015-03-31/functions/f/invocations"
  AwsProtocol protocol = AwsProtocol::Rest;
  std::string method;
  std::string path;   // raw, without the query
  std::string query;  // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const;  // "" when absent; any letter case
  // A decoded form parameter of a query-protocol request ("StackName").
  std::string Param(const std::string& name) const;
  // The service a SigV4 Authorization header signs for ("cloudformation").
  std::string SigningService() const;
  // The body as JSON; null when it is not JSON.
  nlohmann::json Json() const;
};

struct AwsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/x-amz-json-1.1";
  // The connection is reset before anything is sent.
  bool reset = false;
  // Nothing is sent until the fake stops.
  bool stall = false;
  std::chrono::milliseconds delay{0};
  // The body never completes (unending_body.h): a trickle of one byte each
  // interval, or an endless chunked one.
  std::chrono::milliseconds trickle{0};
  bool endless = false;
  // Set by Error: rendered in the form of the request's protocol.
  std::string errorCode, errorMessage;
  // Set by FakeAws::Throttle: an empty errorCode takes the protocol's.
  bool throttling = false;

  static AwsReply Json(const nlohmann::json& body, int status = 200);
  static AwsReply Xml(std::string body, int status = 200);
  static AwsReply Raw(std::string body, std::string contentType, int status = 200);
  static AwsReply Reset();
  static AwsReply Stall();
  static AwsReply Trickle(std::chrono::milliseconds every);
  static AwsReply Endless();
  // A service error in the form of the request's protocol: query
  // <ErrorResponse>, JSON {"__type": ...}, REST x-amzn-ErrorType with a
  // JSON body.
  static AwsReply Error(std::string code, std::string message, int status = 400);
  // Lambda Invoke's answer: the status, X-Amz-Function-Error and
  // X-Amz-Log-Result (base64 text; left out when empty) and the payload.
  static AwsReply LambdaInvoke(int status, std::string payload, std::string functionError = "",
                               std::string logResultBase64 = "");
};

class FakeAws {
 public:
  using Handler = std::function<AwsReply(const AwsRequest&)>;

  // Starts listening at once; stops with the object.
  FakeAws();
  ~FakeAws();
  FakeAws(const FakeAws&) = delete;
  FakeAws& operator=(const FakeAws&) = delete;

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:<port>"

  // The standing reply of an operation. The name is a glob ("POST
  // /2015-03-31/functions/*/invocations"); an exact name wins over a glob.
  void On(const std::string& operation, AwsReply reply);
  void On(const std::string& operation, Handler handler);
  // Replies used once each, in order, before the standing one.
  void Queue(const std::string& operation, AwsReply reply);
  // The next n requests of the operation are throttled in the service's
  // form: "Throttling" (query), "ThrottlingException" (JSON),
  // "TooManyRequestsException" with status 429 (REST); code overrides.
  void Throttle(const std::string& operation, int n, const std::string& code = "");
  // The next request of the operation has its connection reset.
  void ResetNext(const std::string& operation);

  // Requests without a scripted reply are sent on to this origin
  // ("http://127.0.0.1:<port>", a moto_server), their Host header kept, and
  // its reply is passed back.
  void Forward(const std::string& upstream);
  // Of the requests signed for this service ("cloudformation"), a share is
  // throttled and a share answered with 503, before any scripted reply.
  // Each operation draws from its own stream of the seed, so the faults an
  // operation meets are the same at every run, whatever else runs beside.
  void Faults(const std::string& service, double throttled, double failing, unsigned seed);

  // The caller's account: GetCallerIdentity answers it with the caller
  // arn:aws:iam::<account>:user/t, ListAccountAliases with the alias (no
  // alias when it is empty).
  void ServeAccount(const std::string& account = "123456789012", const std::string& alias = "team");

  // IAM Identity Center's portal: GetRoleCredentials (GET
  // /federation/credentials) answers the bearer token for the account and
  // role with the keys (long-term ones, so no session token), expiring at
  // expirationMs (epoch milliseconds);
  // another token is refused with UnauthorizedException, another account or
  // role with ForbiddenException.
  void ServeSsoPortal(const std::string& token, const std::string& account, const std::string& role,
                      const std::string& keyId, const std::string& secret, long long expirationMs);

  // CodeBuild: BatchGetBuilds answers every requested id with the build set
  // here under its "id" (set again to change it), the others in
  // buildsNotFound. Scripted replies of BatchGetBuilds come first.
  void SetBuild(const nlohmann::json& build);

  std::vector<AwsRequest> Requests() const;
  std::vector<AwsRequest> RequestsFor(const std::string& operation) const;
  void ClearRequests();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testsupport
