#include "aws/client.h"

#include <atomic>
#include <cstdlib>

#include "aws/signer.h"
#include "aws/static_provider.h"
#include "platform/clock.h"
#include "platform/http_date.h"

namespace aws {

namespace {

std::atomic<long long> skewMs{0};

void noteSkew(const HttpResponse& reply) {
  auto date = platform::ParseHttpDate(reply.Header("Date"));
  if (!date) return;
  auto skew = std::chrono::system_clock::from_time_t(*date) - platform::CurrentClock().Now();
  skewMs = std::chrono::duration_cast<std::chrono::milliseconds>(skew).count();
}

}  // namespace

std::chrono::system_clock::time_point ServerNow() {
  return platform::CurrentClock().Now() + std::chrono::milliseconds(skewMs.load());
}

Session NewStaticSession(const std::string& accessKeyId, const std::string& secretAccessKey,
                         const std::string& sessionToken, const std::string& region) {
  Session s;
  s.credentials = NewStaticProvider(Credentials{accessKeyId, secretAccessKey, sessionToken, std::nullopt});
  s.region = region;
  if (s.region.empty())
    if (const char* r = std::getenv("AWS_REGION")) s.region = r;
  return s;
}

platform::Result<HttpResponse> ServiceClient::Call(const HttpRequest& request, bool sign) const {
  auto endpoint = ResolvedEndpoint();
  if (!endpoint) return endpoint.error();
  Credentials credentials;
  if (sign) {
    if (!session_.credentials)
      return platform::Error{"NoCredentialProviders: no valid providers in chain", "NoCredentialProviders"};
    auto c = session_.credentials->Retrieve();
    if (!c) return c.error();
    credentials = c.value();
  }
  SigningOptions signing{endpoint->signingRegion, service_.signingName, service_.signingName == "s3"};
  int maxAttempts = std::max(1, session_.retry.maxAttempts);
  for (int attempt = 1;; ++attempt) {
    HttpRequest r = request;
    if (sign) SignRequest(r, credentials, signing, platform::CurrentClock().Now());
    auto reply = Send(r, session_.transport);
    platform::Error error;
    bool retry;
    if (!reply) {
      error = RequestError(reply.error().message);
      // An oversized reply would only grow again; a header refused before
      // sending would be refused again.
      retry = reply.error().code != kReplyTooLarge && reply.error().code != "InvalidHeader" && ShouldRetry(0, {}, true);
    } else if (noteSkew(reply.value()); reply->status >= 200 && reply->status < 300) {
      return reply;
    } else {
      ServiceErrorInfo info = DecodeError(reply.value());
      error = ServiceError(info);
      error.status = reply->status;
      retry = ShouldRetry(reply->status, info.code, false);
    }
    if (!retry || attempt >= maxAttempts) return error;
    platform::CurrentClock().Sleep(Backoff(attempt, session_.retry));
  }
}

}  // namespace aws
