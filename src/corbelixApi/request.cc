/*
 * Sends the API requests: it picks the address, adds credentials, retries timeouts and turns bad
 * statuses into errors. The request functions are thin wrappers around httpRequest, which checks
 * the body and the login before it hands an Exchange to Send. The first request that gets past the
 * body check also runs CheckCLIVersion, which may print an update notice. The timeout, the HTTP/2
 * switch and the version flag are atomics shared by the whole process.
 */
#include "corbelixApi/request.h"

#include "platform/selfupdate.h"

#include <atomic>

#include "corbelixApi/internal.h"
#include "fatal/fatal.h"
#include "platform/base64.h"
#include "platform/endpoints.h"
#include "platform/selfupdate.h"
#include "quenlo/quenlo.h"
#include "version/version.h"

namespace corbelixApi {

// While true, API requests are limited to HTTP/1; the version check ignores this switch.
std::atomic<bool> DisableHTTP2{true};
// Setting this before the first request skips the version check.
std::atomic<bool> CLIVersionChecked{false};

void describe(codec::Fields& f, corbelixStatusMessage& m) {
  f.record("corbelixStatusMessage").add("StatusCode", m.StatusCode).add("Error", m.Error).add("Message", m.Message);
}

void describe(codec::Fields& f, corbelixVersions& v) {
  f.record("corbelixVersions").add("Version", v.Version).add("Sha256", v.Sha256);
}

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{35000};
std::atomic<long long> timeoutMs{kDefaultTimeout.count()};

// One DNS label: letters, digits and inner hyphens, at most 63 bytes.
bool isHostLabel(std::string_view s) {
  // A label may not be empty or begin or end with a hyphen: "my-env" passes, "-env" and a name of
  // 64 bytes do not.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

platform::Error frameError(std::string text) { return platform::Error{std::move(text), {}}; }

}  // namespace

std::chrono::milliseconds RequestTimeout() { return std::chrono::milliseconds(timeoutMs.load()); }

void SetRequestTimeout(std::chrono::milliseconds limit) {
  // Zero or a negative limit restores the default of 35000 ms, so the stored value stays positive.
  timeoutMs = limit.count() > 0 ? limit.count() : kDefaultTimeout.count();
}

platform::Result<std::string> url(std::string_view resource) {
  std::string env = quenlo::GetString("env");
  if (env == "dev") return "http://localhost:3000" + std::string(resource);
  if (env == "prod") return platform::ApiBase() + std::string(resource);
  // The name becomes part of the host, so a dot, slash or colon in it could change where the
  // request and its credentials go. "a.b" is refused here.
  if (!isHostLabel(env)) {
    return platform::Result<std::string>::Fail("deployment name \"" + env + "\" is not a host label");
  }
  return "https://" + env + platform::DeploymentHostSuffix() + std::string(resource);
}

platform::Result<Reply> httpRequest(std::string_view method, std::string_view resource, const Body& body,
                                    const std::optional<Header>& headers, bool allowUnauthorized,
                                    std::string_view authorization) {
  if (body.fault()) return frameError("Failed to create HTTPS request to Corbelix API: " + body.fault()->message);
  CheckCLIVersion();

  storedKey creds = storedCredentials();
  // Half a key pair counts as not signed in.
  bool signedIn = !creds.Key.empty() && !creds.Secret.empty();
  // An explicit authorization stands in for the stored key. The separate error code lets callers
  // tell a missing login from a failed request.
  if (!allowUnauthorized && !signedIn && authorization.empty()) return platform::Error{kNotLoggedIn, kNotLoggedInCode};

  platform::Result<std::string> address = url(resource);
  if (!address) return frameError("Failed to create HTTPS request to Corbelix API: " + address.error().message);

  Exchange ex;
  ex.method = std::string(method);
  ex.url = *address;
  // The caller's headers go in first, so the Authorization and User-Agent set below replace any
  // values given for them.
  if (headers) ex.header = *headers;
  if (body.present()) ex.body = body.bytes();
  ex.http1Only = DisableHTTP2;
  ex.timeout = RequestTimeout();
  if (!authorization.empty()) {
    ex.header["Authorization"] = {std::string(authorization)};
  } else {
    ex.header["Authorization"] = {"Basic " + platform::Base64Encode(creds.Key + ":" + creds.Secret)};
  }
  ex.header["User-Agent"] = {platform::Sprintf("CLI/%s", version::Version)};
  if (body.present()) ex.header["Content-Type"].push_back("application/json");

  // A placeholder only: the loop runs at least once and overwrites it.
  platform::Result<ExchangeReply> sent = platform::Result<ExchangeReply>::Fail("");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    sent = Send(ex);
    // Only a GET that timed out is tried again, up to three sends in all. Another method may
    // already have taken effect at the service, and repeating it could do the work twice. With the
    // default limit, three timeouts can take about 105 seconds.
    if (sent || method != "GET" || sent.error().code != kSendTimedOut) break;
  }
  if (!sent) {
    const platform::Error& e = sent.error();
    if (e.code == kCreateFailed) return frameError("Failed to create HTTPS request to Corbelix API: " + e.message);
    if (e.code == kReadFailed) return frameError("Failed to read Corbelix API response: " + e.message);
    return frameError("Failed to send request to Corbelix API: " + e.message);
  }

  ExchangeReply& reply = *sent;
  corbelixStatusMessage status;
  // Tried on each reply, but the outcome matters only for a 4xx status; a successful body need not
  // have this shape.
  bool decoded = Decode(reply.body, status, "corbelixStatusMessage").ok();
  if (reply.status >= 400 && reply.status <= 499 && decoded) {
    // The service's own words replace the status code here: a 404 with Message "no such stack"
    // gives just that text, and Error is used when Message is empty.
    return frameError(status.Message.empty() ? status.Error : status.Message);
  }
  // Catches what is left: 3xx, 5xx and a 4xx whose body did not decode. A 502 gives "Corbelix API
  // responded with status code: 502".
  if (reply.status >= 300) {
    return frameError(platform::Sprintf("Corbelix API responded with status code: %d", reply.status));
  }
  return Reply{std::move(reply.body), std::move(reply.header)};
}

platform::Result<std::string> request(std::string_view method, std::string_view resource, const Body& body,
                                      bool allowUnauthorized) {
  platform::Result<Reply> r = httpRequest(method, resource, body, std::nullopt, allowUnauthorized, "");
  if (!r) return r.error();
  return std::move(r->body);
}

platform::Result<std::string> requestWithAuthorization(std::string_view method, std::string_view resource,
                                                       const Body& body, bool allowUnauthorized,
                                                       std::string_view authorization) {
  platform::Result<Reply> r = httpRequest(method, resource, body, std::nullopt, allowUnauthorized, authorization);
  if (!r) return r.error();
  return std::move(r->body);
}

platform::Result<Reply> requestWithHeaders(std::string_view method, std::string_view resource, const Body& body,
                                           const std::optional<Header>& headers, bool allowUnauthorized) {
  return httpRequest(method, resource, body, headers, allowUnauthorized, "");
}

void CheckCLIVersion() {
  // Once per process, whichever thread asks first.
  if (CLIVersionChecked.exchange(true)) return;

  // Built directly rather than through httpRequest, which would add the Authorization header; the
  // update host gets no key.
  Exchange ex;
  ex.method = "GET";
  ex.url = platform::UpdateHost() + "/updates/" + platform::UpdatePlatform() + ".json";
  ex.http1Only = false;
  ex.timeout = RequestTimeout();
  platform::Result<ExchangeReply> reply = Send(ex);
  // Failing to reach the update host only prints a warning, and the API request that led here goes
  // on. A reply that does not parse ends the process below.
  if (!reply) {
    colorError(yellowText.Wrap("WARNING: Failed to get latest CLI version: %s\n"), reply.error().message);
    return;
  }
  corbelixVersions latest;
  platform::Status st = Decode(reply->body, latest, "corbelixVersions");
  if (!st) {
    fatal::Error("Failed to parse versions response: %s\n", st.error().message);
    fatal::Exit(1);
  }
  // Versions are compared for equality, not order. A difference only prints advice and does not
  // stop the request.
  if (latest.Version != version::Version) {
    colorError(yellowText.Wrap("Your Corbelix CLI is out of date\n"));
    colorError(yellowText.Wrap("Run 'corbelix update' to update v%s -> v%s\n"), version::Version, latest.Version);
  }
}

}  // namespace corbelixApi
