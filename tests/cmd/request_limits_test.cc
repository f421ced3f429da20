// The limits of every reply read into memory, through a whole remote
// deploy: a reply that trickles ends at the attempt limit (an AWS call is
// then retried as the standard policy says), and one without end stops at
// the size limit, named by its request, without the memory to hold it and
// without a retry.
#include <gtest/gtest.h>

#include <string>

#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_service.h"

namespace {

// The peak memory of a child is the program's own, except under the address
// sanitizer, whose shadow and allocator take several times as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresOwnMemory = false;
#else
constexpr bool kMeasuresOwnMemory = true;
#endif

using testsupport::AwsReply;
using testsupport::FakeReply;

class RequestLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/environments/org1/prod",
               FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": "123456789012"})"));
    fake.ServeAccount();
  }

  // A remote deploy: the environment from the service, then the account
  // from STS; the attempt limits shortened.
  testsupport::RunResult deploy(const std::string& attemptLimit) {
    testsupport::RunOptions o;
    o.args = {"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy", "--non-interactive"};
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"_CORBELIX_ATTEMPT_TIMEOUT", attemptLimit},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"},
             {"CORBELIX_ORG_ID", "org1"},
             {"AWS_ENDPOINT_URL", fake.Url()},
             {"CORBELIX_ACCESS_KEY_ID", "AKIDDEPLOY"},
             {"CORBELIX_SECRET_ACCESS_KEY", "deploy-secret"},
             {"AWS_PROFILE", std::nullopt},
             {"AWS_REGION", std::nullopt}};
    // Below the service's own 35 s and the minutes of a trickle.
    o.timeoutSeconds = 30;
    return testsupport::Run(o);
  }

  testsupport::FakeService service;
  testsupport::FakeAws fake;
};

TEST_F(RequestLimits, AReplyThatTricklesEndsAtTheAttemptLimit) {
  // The service's reply, read at the exchange's limit.
  service.On("GET", "/environments/org1/prod", FakeReply::Trickle(std::chrono::milliseconds(100)));
  auto r = deploy("1s");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Failed to read Corbelix API response: Operation timed out after "), std::string::npos)
      << r.err;
  EXPECT_TRUE(fake.RequestsFor("GetCallerIdentity").empty());

  // An AWS reply, sent again twice.
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": "123456789012"})"));
  fake.On("GetCallerIdentity", AwsReply::Trickle(std::chrono::milliseconds(100)));
  r = deploy("1s");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("reply not complete within 1s"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(fake.RequestsFor("GetCallerIdentity").size(), 3u);
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks/org1/app/prepare").empty());
}

TEST_F(RequestLimits, AReplyWithoutEndStopsAtTheSizeLimitOnce) {
  // Only the size limit ends these.
  constexpr long kLimitKiB = 64 * 1024;
  service.On("GET", "/environments/org1/prod", FakeReply::Endless());
  auto r = deploy("25s");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Failed to read Corbelix API response: Get \"" + service.BaseUrl() +
                       "/environments/org1/prod\": reply larger than 64 MiB"),
            std::string::npos)
      << r.err;
  if (kMeasuresOwnMemory) EXPECT_LT(r.maxRssKiB, 3 * kLimitKiB);
  EXPECT_EQ(service.RequestsTo("GET", "/environments/org1/prod").size(), 1u);

  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": "123456789012"})"));
  fake.On("GetCallerIdentity", AwsReply::Endless());
  r = deploy("25s");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("POST \"" + fake.Url() + "/\": reply larger than 64 MiB"), std::string::npos)
      << r.out << r.err;
  if (kMeasuresOwnMemory) EXPECT_LT(r.maxRssKiB, 3 * kLimitKiB);
  EXPECT_EQ(fake.RequestsFor("GetCallerIdentity").size(), 1u);
}

}  // namespace
