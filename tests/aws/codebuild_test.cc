// CodeBuild, which moto does not serve, and throttling storms, from the
// in-test fake AWS through the typed clients and the retry layer.
#include "aws/codebuild.h"

#include <gtest/gtest.h>

#include "aws/cloudformation.h"
#include "aws/cloudwatch_logs.h"
#include "aws/errors.h"
#include "fake_aws.h"
#include "platform/clock.h"
#include "scoped_env.h"

namespace {

// Runs the typed clients against an in-process fake with a fake clock, so retries take no real
// time and their waits can be read back. The fixture sets the endpoint and the clock before each
// test, and the tests then queue replies, throttles or resets on the fake and check what the
// caller receives. The requests built here are shared by the tests below and hold just the names
// that the calls need.
const aws::GetLogEventsInput stream = [] {
  aws::GetLogEventsInput in;
  in.logGroupName = "/g";
  in.logStreamName = "s";
  return in;
}();
const aws::FilterLogEventsInput group = [] {
  aws::FilterLogEventsInput in;
  in.logGroupName = "/aws/lambda/f";
  return in;
}();

struct FakeAwsClients : ::testing::Test {
  testsupport::FakeAws fake;
  testsupport::ScopedEnv env;
  platform::FakeClock clock;

  void SetUp() override {
    env.Set("AWS_ENDPOINT_URL", fake.Url());
    // The clock is installed by address, so TearDown has to remove it before the fixture's members
    // are destroyed.
    platform::SetClock(&clock);
  }
  void TearDown() override { platform::SetClock(nullptr); }

  aws::Session session() {
    auto s = aws::NewStaticSession("AKID", "SECRET", "", "us-east-1");
    // A constant jitter factor makes the retry waits exact. Without it the storm test could not
    // expect precisely 1000 and 2000 ms.
    s.retry.jitter = [] { return 1.0; };
    return s;
  }
};

TEST_F(FakeAwsClients, BatchGetBuildsDecodesTheBuild) {
  fake.SetBuild({{"id", "CorbelixFactory:0123-abcd"},
                 {"arn", "arn:aws:codebuild:us-east-1:123456789012:build/CorbelixFactory:0123-abcd"},
                 {"buildNumber", 42},
                 {"startTime", 1700000000.25},
                 {"endTime", 1700000100},
                 {"currentPhase", "COMPLETED"},
                 {"buildStatus", "FAILED"},
                 {"sourceVersion", "main"},
                 {"projectName", "CorbelixFactory"},
                 {"buildComplete", true},
                 {"initiator", "corbelix"},
                 {"phases", {{{"phaseType", "BUILD"}, {"phaseStatus", "FAILED"}, {"durationInSeconds", 7}}}},
                 {"logs",
                  {{"groupName", "/aws/codebuild/CorbelixFactory"}, {"streamName", "0123-abcd"}, {"deepLink", "https://x"}}}});
  aws::CodeBuild cb(session());
  // The fake holds only the first build, so the second ID must come back in buildsNotFound while
  // the call as a whole succeeds.
  auto out = cb.BatchGetBuilds({{"CorbelixFactory:0123-abcd", "CorbelixFactory:gone"}});
  ASSERT_TRUE(out.ok()) << out.error().message;
  ASSERT_EQ(out->builds.size(), 1u);
  const aws::Build& b = out->builds[0];
  EXPECT_EQ(b.id, "CorbelixFactory:0123-abcd");
  EXPECT_EQ(b.buildNumber, 42);
  EXPECT_EQ(b.buildStatus, "FAILED");
  EXPECT_TRUE(b.buildComplete);
  EXPECT_EQ(b.currentPhase, "COMPLETED");
  EXPECT_EQ(b.projectName, "CorbelixFactory");
  EXPECT_EQ(b.sourceVersion, "main");
  EXPECT_EQ(b.initiator, "corbelix");
  ASSERT_TRUE(b.startTime);
  // The service sends seconds with a fraction: 1700000000.25 has to become 1700000000250 ms, with
  // the quarter second kept.
  EXPECT_EQ(b.startTime->time_since_epoch(), std::chrono::milliseconds(1700000000250));
  ASSERT_EQ(b.phases.size(), 1u);
  EXPECT_EQ(b.phases[0].phaseStatus, "FAILED");
  EXPECT_EQ(b.phases[0].durationInSeconds, 7);
  EXPECT_EQ(b.logs.groupName, "/aws/codebuild/CorbelixFactory");
  EXPECT_EQ(b.logs.streamName, "0123-abcd");
  EXPECT_EQ(out->buildsNotFound, std::vector<std::string>{"CorbelixFactory:gone"});
  EXPECT_EQ(fake.RequestsFor("BatchGetBuilds").at(0).Json(),
            nlohmann::json({{"ids", {"CorbelixFactory:0123-abcd", "CorbelixFactory:gone"}}}));
}

// A storm outlasts the three attempts: the caller sees the service's own
// throttling code, after waits of 1 s and 2 s.
TEST_F(FakeAwsClients, ThrottlingStormsReachTheCallerWithTheServiceCode) {
  struct Case {
    const char* operation;
    const char* code;
  };
  for (const Case& c : {Case{"BatchGetBuilds", "ThrottlingException"}, Case{"DescribeStackEvents", "Throttling"},
                        Case{"GetLogEvents", "ThrottlingException"}}) {
    SCOPED_TRACE(c.operation);
    // Each case gets its own clock, so its list of sleeps starts empty and the fixture's clock
    // records nothing until it is put back after the loop.
    platform::FakeClock storm;
    platform::SetClock(&storm);
    // Four throttles are queued but a call makes only three attempts, so one is left over for each
    // operation.
    fake.Throttle(c.operation, 4);
    std::string op = c.operation;
    platform::Error error;
    if (op == "BatchGetBuilds") {
      error = aws::CodeBuild(session()).BatchGetBuilds({{"P:1"}}).error();
    } else if (op == "DescribeStackEvents") {
      error = aws::CloudFormation(session()).DescribeStackEvents({"s", ""}).error();
    } else {
      error = aws::CloudWatchLogs(session()).GetLogEvents(stream).error();
    }
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, std::string(c.code) + ": Rate exceeded");
    EXPECT_EQ(fake.RequestsFor(c.operation).size(), 3u);
    // Three attempts have two waits between them, and none follows the last attempt.
    EXPECT_EQ(storm.Sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000),
                                                                        std::chrono::milliseconds(2000)}));
  }
  // The fourth throttle of the storm, then the builds again.
  fake.SetBuild({{"id", "P:1"}, {"buildStatus", "IN_PROGRESS"}});
  // The last storm clock went out of scope with the loop, so the fixture's clock must be installed
  // before another call is made.
  platform::SetClock(&clock);
  auto out = aws::CodeBuild(session()).BatchGetBuilds({{"P:1"}});
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->builds.at(0).buildStatus, "IN_PROGRESS");
  // The throttle left over from the storm takes the first attempt and the second succeeds, hence
  // exactly one wait.
  EXPECT_EQ(clock.Sleeps().size(), 1u);
}

TEST_F(FakeAwsClients, ConnectionResetAndMissingStreamAreTellable) {
  fake.ResetNext("FilterLogEvents");
  auto s = session();
  // Only one reset is queued, so a retry could succeed and hide it. A single attempt lets the
  // error through.
  s.retry.maxAttempts = 1;
  auto reset = aws::CloudWatchLogs(s).FilterLogEvents(group);
  ASSERT_FALSE(reset.ok());
  EXPECT_TRUE(aws::IsConnectionReset(reset.error())) << reset.error().message;
  EXPECT_EQ(reset.error().message.rfind("RequestError: send request failed\ncaused by: ", 0), 0u);

  // The type carries a namespace before the hash sign; the client must report only the part after
  // it as the code.
  fake.On("GetLogEvents", testsupport::AwsReply::Error("com.amazonaws.logs#ResourceNotFoundException",
                                                       "The specified log stream does not exist."));
  auto missing = aws::CloudWatchLogs(s).GetLogEvents(stream);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "ResourceNotFoundException");
  EXPECT_EQ(missing.error().message, "ResourceNotFoundException: The specified log stream does not exist.");
  // A missing log stream is not covered by IsDoesNotExist, so callers have to recognise it by its
  // code.
  EXPECT_FALSE(aws::IsDoesNotExist(missing.error()));
  EXPECT_FALSE(aws::IsConnectionReset(missing.error()));
}

}  // namespace
