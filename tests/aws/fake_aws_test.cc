// The in-test fake AWS through the protocol codecs: routing by operation,
// the request record, BatchGetBuilds, Lambda Invoke answers, throttling in
// each protocol's form and a reset connection.
#include "fake_aws.h"

#include <gtest/gtest.h>

#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/services.h"
#include "platform/clock.h"
#include "scoped_env.h"

namespace {

// Gives each test its own fake service, with the general endpoint override pointing at it and a
// fake clock installed.
struct FakeAwsTest : ::testing::Test {
  testsupport::FakeAws fake;
  testsupport::ScopedEnv env;
  platform::FakeClock clock;

  void SetUp() override {
    env.Set("AWS_ENDPOINT_URL", fake.Url());
    platform::SetClock(&clock);
  }
  // The installed clock is a pointer to a member of this fixture, so it has to be taken out before
  // the fixture is destroyed.
  void TearDown() override { platform::SetClock(nullptr); }

  // The session only carries keys and a region; the override set in SetUp is what leads the client
  // to the fake.
  aws::ServiceClient client(const aws::ServiceInfo& service) {
    return aws::ServiceClient(aws::NewStaticSession("AKID", "SECRET", "", "us-east-1"), service);
  }
};

TEST_F(FakeAwsTest, AnswersBatchGetBuildsFromTheBuildsSetAndRecordsTheRequest) {
  fake.SetBuild({{"id", "P:1"}, {"buildStatus", "IN_PROGRESS"}});
  // A second SetBuild with the same id replaces the first, so the reply below holds one build, in
  // its later state.
  fake.SetBuild({{"id", "P:1"}, {"buildStatus", "SUCCEEDED"}, {"buildComplete", true}});
  auto out = aws::JsonCall(client(aws::CodeBuildService()), "CodeBuild_20161006", "BatchGetBuilds",
                           {{"ids", {"P:1", "P:2"}}});
  ASSERT_TRUE(out.ok()) << out.error().message;
  ASSERT_EQ((*out)["builds"].size(), 1u);
  EXPECT_EQ((*out)["builds"][0]["buildStatus"], "SUCCEEDED");
  // An id the fake does not know is listed separately and does not fail the call.
  EXPECT_EQ((*out)["buildsNotFound"], nlohmann::json({"P:2"}));
  auto reqs = fake.RequestsFor("BatchGetBuilds");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].protocol, testsupport::AwsProtocol::Json);
  EXPECT_EQ(reqs[0].Header("X-Amz-Target"), "CodeBuild_20161006.BatchGetBuilds");
  // The credential scope inside the signature names the service, which shows that the call was
  // signed for codebuild.
  EXPECT_NE(reqs[0].Header("Authorization").find("/codebuild/aws4_request"), std::string::npos);
}

TEST_F(FakeAwsTest, RoutesQueryActionsAndRestPathsWithGlobs) {
  fake.On("DescribeStacks", [](const testsupport::AwsRequest& r) {
    return testsupport::AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Name>" + r.Param("StackName") +
                                      "</Name></DescribeStacksResult></DescribeStacksResponse>");
  });
  // The star stands for the function name, so this one entry answers the request for "fn" below.
  fake.On("POST /2015-03-31/functions/*/invocations",
          testsupport::AwsReply::LambdaInvoke(200, "{\"ok\":1}", "Unhandled", "U1RBUlQ="));
  auto q = aws::QueryCall(client(aws::CloudFormationService()), "DescribeStacks", "2010-05-15", {{"StackName", "a b&c"}});
  ASSERT_TRUE(q.ok()) << q.error().message;
  // The handler echoes the parameter it decoded, so the blank and the ampersand must survive the
  // form encoding on the way out.
  EXPECT_EQ(aws::ChildText(q->result, "Name"), "a b&c");

  aws::RestRequest r;
  r.method = "POST";
  r.path = "/2015-03-31/functions/fn/invocations";
  auto lambda = aws::RestJsonCall(client({"LAMBDA", "lambda", "lambda", false}), r);
  // A function that failed still answers with status 200; the failure is only visible in a header,
  // so the call itself is ok.
  ASSERT_TRUE(lambda.ok()) << lambda.error().message;
  EXPECT_EQ(lambda->response.Header("X-Amz-Function-Error"), "Unhandled");
  EXPECT_EQ(lambda->response.Header("X-Amz-Log-Result"), "U1RBUlQ=");
  EXPECT_EQ(lambda->body["ok"], 1);
  EXPECT_EQ(fake.Requests().size(), 2u);
  // A REST request is recorded with its method and real path, not with the pattern that matched
  // it.
  EXPECT_EQ(fake.Requests()[1].operation, "POST /2015-03-31/functions/fn/invocations");

  // Nothing was registered for this action, so the fake refuses it.
  auto none = aws::QueryCall(client(aws::CloudFormationService()), "ListStacks", "2010-05-15", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "InvalidAction");
}

// A burst shorter than the retry budget is absorbed; a storm reaches the
// caller with the service's throttling code after three attempts. A storm
// is the last case of its operation: it leaves throttles queued.
TEST_F(FakeAwsTest, ThrottlingBurstsInEachProtocolsForm) {
  struct Case {
    const char* operation;
    int burst;
    const char* code;  // what the caller sees; "" is success
  };
  // With a burst of 2, the first two attempts are throttled and the third succeeds. With a burst
  // of 5, all three attempts are throttled and two throttles stay queued, which is why the short
  // burst of DescribeStackEvents must come before its storm.
  const Case cases[] = {{"DescribeStackEvents", 2, ""},
                        {"DescribeStackEvents", 5, "Throttling"},
                        {"GetLogEvents", 5, "ThrottlingException"},
                        {"POST /2015-03-31/functions/fn/invocations", 5, "TooManyRequestsException"}};
  fake.On("DescribeStackEvents", testsupport::AwsReply::Xml("<DescribeStackEventsResponse/>"));
  fake.On("GetLogEvents", testsupport::AwsReply::Json({{"events", nlohmann::json::array()}}));
  fake.On("POST /2015-03-31/functions/*/invocations", testsupport::AwsReply::LambdaInvoke(200, "null"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " x" + std::to_string(c.burst));
    // Earlier cases left their requests in the record, and the count checked below is for this
    // case alone.
    fake.ClearRequests();
    // Throttling is asked for by the concrete path, although the Lambda answer was registered with
    // a pattern.
    fake.Throttle(c.operation, c.burst);
    // The three codecs return different result types, so each branch copies just its error here; a
    // status left untouched means success.
    platform::Status status;
    std::string op = c.operation;
    if (op == "DescribeStackEvents") {
      auto r = aws::QueryCall(client(aws::CloudFormationService()), op, "2010-05-15", {});
      if (!r) status = r.error();
    } else if (op == "GetLogEvents") {
      auto r = aws::JsonCall(client(aws::CloudWatchLogsService()), "Logs_20140328", op, nlohmann::json::object());
      if (!r) status = r.error();
    } else {
      aws::RestRequest req;
      req.method = "POST";
      req.path = "/2015-03-31/functions/fn/invocations";
      auto r = aws::RestJsonCall(client({"LAMBDA", "lambda", "lambda", false}), req);
      if (!r) status = r.error();
    }
    // Both outcomes take three requests: two throttles and a success, or three throttles.
    EXPECT_EQ(fake.Requests().size(), 3u);
    // This tests the first character, so an empty code selects the success branch.
    if (*c.code) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().code, c.code);
      EXPECT_EQ(status.error().message, std::string(c.code) + ": Rate exceeded");
    } else {
      EXPECT_TRUE(status.ok()) << status.error().message;
    }
  }
}

TEST_F(FakeAwsTest, ResetConnectionIsARequestError) {
  fake.On("DescribeStacks", testsupport::AwsReply::Xml("<DescribeStacksResponse/>"));
  fake.ResetNext("DescribeStacks");
  auto session = aws::NewStaticSession("AKID", "SECRET", "", "us-east-1");
  // A single attempt lets the reset reach the caller; a retry would use up the one queued reset
  // and then succeed.
  session.retry.maxAttempts = 1;
  auto out = aws::QueryCall(aws::ServiceClient(session, aws::CloudFormationService()), "DescribeStacks", "2010-05-15", {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code, "RequestError");
  // Only a fragment is compared, since the rest of the message is not fixed by this test.
  EXPECT_NE(out.error().message.find("reset by peer"), std::string::npos) << out.error().message;
  // The next request is served normally.
  EXPECT_TRUE(aws::QueryCall(aws::ServiceClient(session, aws::CloudFormationService()), "DescribeStacks", "2010-05-15", {})
                  .ok());
}

}  // namespace
