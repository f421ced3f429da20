/*
 * Drives the AWS client's retry loop through GetCallerIdentity calls and checks which failures are
 * retried, how many attempts are made and how long the waits are. Most tests queue failures in a
 * loopback STS, point a session at it through an environment variable and install a fake clock
 * before the call. The outcome is then read from the returned result, the number of requests that
 * arrived and the sleeps the clock recorded. The last test calls Backoff directly, with no server
 * or clock.
 */
#include "aws/retry.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "aws/iam.h"
#include "aws/sts.h"
#include "cli_runner.h"
#include "fake_service.h"
#include "platform/clock.h"
#include "scoped_env.h"

namespace {

// A loopback STS that answers with the queued statuses, then succeeds.
class FakeSts {
 public:
  FakeSts(const std::vector<std::pair<int, std::string>>& failures) {
    for (const auto& [status, body] : failures) service_.Queue("POST", "/", xml(body, status));
    service_.On("POST", "/",
                xml("<GetCallerIdentityResponse><GetCallerIdentityResult><Account>123456789012</Account>"
                    "<Arn>arn:aws:iam::123456789012:user/u</Arn><UserId>AID</UserId></GetCallerIdentityResult>"
                    "</GetCallerIdentityResponse>"));
  }
  std::string url() const { return service_.BaseUrl(); }
  size_t calls() const { return service_.RequestsTo("POST", "/").size(); }

 private:
  static testsupport::FakeReply xml(std::string body, int status = 200) {
    // The Json helper only supplies the body and status here; the content type is overwritten
    // because STS replies in XML.
    testsupport::FakeReply r = testsupport::FakeReply::Json(std::move(body), status);
    r.contentType = "text/xml";
    return r;
  }

  testsupport::FakeService service_;
};

std::string queryError(const std::string& code, const std::string& message) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
         "</Message></Error><RequestId>r</RequestId></ErrorResponse>";
}

// Installs a fake clock for one test. The destructor body runs before the member is destroyed, and
// also when an ASSERT returns early, so SetClock is not left with a pointer to a dead clock.
struct ClockScope {
  platform::FakeClock clock;
  ClockScope() { platform::SetClock(&clock); }
  ~ClockScope() { platform::SetClock(nullptr); }
};

// The caller owns env, so the endpoint override outlives this function and still holds when the
// request is sent.
aws::Session session(const std::string& url, testsupport::ScopedEnv& env) {
  env.Set("AWS_ENDPOINT_URL_STS", url);
  auto s = aws::NewStaticSession("AKID", "SECRET", "", "us-east-1");
  // A constant factor of 1.0 gives the full backoff, so tests can compare exact waits.
  s.retry.jitter = [] { return 1.0; };
  return s;
}

TEST(Retry, RetriesThrottlingAnd5xxWithGrowingWaitsThenSucceeds) {
  testsupport::ScopedEnv env;
  // Two failures and one success make three requests with two waits between them: 1000 ms, then
  // twice that.
  FakeSts fake({{400, queryError("Throttling", "Rate exceeded")}, {503, queryError("ServiceUnavailable", "busy")}});
  ClockScope clock;
  auto out = aws::STS(session(fake.url(), env)).GetCallerIdentity();
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->Account, "123456789012");
  EXPECT_EQ(fake.calls(), 3u);
  ASSERT_EQ(clock.clock.Sleeps().size(), 2u);
  EXPECT_EQ(clock.clock.Sleeps()[0], std::chrono::milliseconds(1000));
  EXPECT_EQ(clock.clock.Sleeps()[1], std::chrono::milliseconds(2000));
}

// 429 is retried whatever the error code says, as the SDKs' standard mode does.
TEST(Retry, TooManyRequestsIsRetriedWhateverItsCode) {
  // The empty body carries no error code at all, so the status alone has to trigger the retry.
  for (const std::string& body : {queryError("RateLimited", "slow down"), std::string()}) {
    testsupport::ScopedEnv env;
    FakeSts fake({{429, body}});
    ClockScope clock;
    auto out = aws::STS(session(fake.url(), env)).GetCallerIdentity();
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(fake.calls(), 2u) << body;
    EXPECT_EQ(clock.clock.Sleeps().size(), 1u);
  }
}

TEST(Retry, GivesUpAfterThreeAttemptsInTheErrorForm) {
  testsupport::ScopedEnv env;
  // Five failures are queued, more than the three attempts allowed, so the count below shows the
  // client's limit and not the fake running out of failures.
  std::vector<std::pair<int, std::string>> failures(5, {500, queryError("InternalFailure", "broken")});
  FakeSts fake(failures);
  ClockScope clock;
  auto out = aws::STS(session(fake.url(), env)).GetCallerIdentity();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "InternalFailure: broken");
  EXPECT_EQ(out.error().code, "InternalFailure");
  EXPECT_EQ(fake.calls(), 3u);
  EXPECT_EQ(clock.clock.Sleeps().size(), 2u);
}

TEST(Retry, DoesNotRetryClientErrors) {
  testsupport::ScopedEnv env;
  FakeSts fake({{403, queryError("AccessDenied", "no")}});
  ClockScope clock;
  auto out = aws::STS(session(fake.url(), env)).GetCallerIdentity();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message, "AccessDenied: no");
  EXPECT_EQ(fake.calls(), 1u);
  EXPECT_TRUE(clock.clock.Sleeps().empty());
}

TEST(Retry, TransportErrorsAreRetriedAndReportedAsRequestError) {
  testsupport::ScopedEnv env;
  ClockScope clock;
  int port = testsupport::FreePort();  // nothing listens here
  // The connection fails, so there is no status or body to judge. With no server to count
  // requests, the two recorded sleeps stand for three attempts.
  auto out = aws::STS(session("http://127.0.0.1:" + std::to_string(port), env)).GetCallerIdentity();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "RequestError");
  // A match at position 0 checks the prefix only; the cause after it depends on the transport.
  EXPECT_EQ(out.error().message.rfind("RequestError: send request failed\ncaused by: ", 0), 0u) << out.error().message;
  EXPECT_EQ(clock.clock.Sleeps().size(), 2u);
}

TEST(Retry, BackoffIsJitteredAndCapped) {
  aws::RetryOptions o;
  for (int retry = 1; retry <= 8; ++retry) {
    auto d = aws::Backoff(retry, o);
    EXPECT_GE(d.count(), 0);
    // The bound doubles with each retry: 1000 ms for retry 1, 8000 for retry 4, 128000 for retry
    // 8, or maxBackoff where that is smaller.
    EXPECT_LE(d, std::min(std::chrono::milliseconds(1000LL << (retry - 1)), o.maxBackoff));
  }
  o.jitter = [] { return 0.999; };
  // Retry 10 gives 512000 ms, or 511488 after jitter. A result of exactly maxBackoff shows that
  // the cap is applied after the jitter; the other way round would give 0.999 of it.
  EXPECT_EQ(aws::Backoff(10, o), o.maxBackoff);
}

}  // namespace
