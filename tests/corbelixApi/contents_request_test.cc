// The request of a contents reply: path, query and (against the fake
// service) what is sent and what comes back.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "contents_support.h"
#include "corbelixApi/codec.h"
#include "corbelixApi/contents_decode.h"

namespace corbelixApi {
namespace {

// Checks how request parameters become a path and query, and what a call sends, returns and
// prints. The helper fills a parameter record for the plain path table and, through
// contentsParams, for the endpoint tests, which register replies with the fake service under the
// matching encoded path. Successful calls are made directly, and their result and the recorded
// request are compared. Calls that may end the run go through Child, whose exit status and output
// are checked instead.
StacksEnvironmentsDeploymentsContentsGetParams params(std::string org, std::string stack, std::string env,
                                                     std::string ephemeral, int64_t id, std::string arn = "") {
  StacksEnvironmentsDeploymentsContentsGetParams p;
  p.OrgID = std::move(org);
  p.StackName = std::move(stack);
  p.EnvironmentName = std::move(env);
  p.EphemeralID = std::move(ephemeral);
  p.DeploymentId = id;
  p.NestedArn = std::move(arn);
  return p;
}

// Path parts are percent-encoded once, so "o/1" becomes "o%2F1". The nested ARN is encoded twice
// where it holds a slash or a space: "/" turns into "%2F" and then "%252F". Colons and plus signs
// pass the first step unchanged and end as "%3A" and "%2B".
TEST(ContentsRequest, PathAndQuery) {
  struct resourceCase {
    StacksEnvironmentsDeploymentsContentsGetParams params;
    const char* want;
  };
  const std::string arn = "arn:aws:cloudformation:eu-west-1:123456789012:stack/app/123";
  // Empty ephemeral and ARN values leave no trace in the query, not even a "?". The ephemeral ID
  // is encoded once, in query style, so its space becomes "+". Deployment IDs are written as
  // signed decimals, up to the largest 64-bit value.
  const resourceCase cases[] = {
      {params("org1", "orders", "prod", "", 42), "/stacks/org1/orders/environments/prod/deployments/42/contents"},
      {params("org1", "orders", "prod", "", -1), "/stacks/org1/orders/environments/prod/deployments/-1/contents"},
      {params("o/1", "a b", "x?y#z", "", 9223372036854775807),
       "/stacks/o%2F1/a%20b/environments/x%3Fy%23z/deployments/9223372036854775807/contents"},
      {params("org1", "orders", "prod", "", 7, arn),
       "/stacks/org1/orders/environments/prod/deployments/7/contents"
       "?nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fapp%252F123"},
      {params("org1", "orders", "prod", "eph 1/&", 7, arn),
       "/stacks/org1/orders/environments/prod/deployments/7/contents?ephemeralId=eph+1%2F%26"
       "&nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fapp%252F123"},
      {params("org1", "orders", "prod", "e1", 7), "/stacks/org1/orders/environments/prod/deployments/7/contents?ephemeralId=e1"},
      {params("org1", "orders", "prod", "", 7, "a b+c~"),
       "/stacks/org1/orders/environments/prod/deployments/7/contents?nestedArn=a%2520b%2Bc~"},
      {params("org1", "orders", "prod", "", 7, ".."), "/stacks/org1/orders/environments/prod/deployments/7/contents?nestedArn=.."},
  };
  for (const auto& c : cases) EXPECT_EQ(contentsResource(c.params), c.want);
}

using apitest::ApiTest;
using testsupport::FakeReply;

class ContentsEndpoint : public ApiTest {};

// The encoded form of the organisation in contentsParams, "org 1". The two must be changed
// together, or the fake service has no reply for the request.
const char* kContentsPath = "/stacks/org%201/orders/environments/prod/deployments/42/contents";
const char* kNestedArn = "arn:aws:cloudformation:eu-west-1:123456789012:stack/app/123";

StacksEnvironmentsDeploymentsContentsGetParams contentsParams() {
  return params("org 1", "orders", "prod", "eph-1", 42, kNestedArn);
}

TEST_F(ContentsEndpoint, SendsTheRequestAndDecodesTheReply) {
  // Basic authentication carries these two values joined by a colon in base64, which is what the
  // Authorization check below compares.
  SignIn("AKID", "s3cret");
  std::string body = contentstest::Fixture("sam_nested.json");
  fake.On("GET", kContentsPath, FakeReply::Json(body));

  StacksEnvironmentsDeploymentsContentsGetParams p = contentsParams();
  // Selects a template within the reply and is not part of the request: the query below holds no
  // trace of it. The description checked further down is the nested stack's, while the Database
  // resource and the text still come from the whole reply.
  p.NestedResourcePath = "App";
  auto [result, text] = StacksEnvironmentsDeploymentsContentsGet(p);

  auto sent = fake.ServiceRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, kContentsPath);
  EXPECT_EQ(sent[0].query,
            "ephemeralId=eph-1&nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A123456789012%3Astack%252Fapp%252F123");
  // Compared as a list of values, so a header sent twice would fail as well.
  EXPECT_EQ(sent[0].HeaderValues("Authorization"), std::vector<std::string>{"Basic QUtJRDpzM2NyZXQ="});
  EXPECT_EQ(sent[0].HeaderValues("User-Agent"), std::vector<std::string>{"CLI/5.1.11"});
  EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
  EXPECT_EQ(sent[0].body, "");

  EXPECT_EQ(result.Format, "SAM");
  EXPECT_EQ(result.Region, "eu-west-1");
  ASSERT_TRUE(result.Sam);
  EXPECT_EQ(result.Sam->Stack.Description, "App nested stack");
  EXPECT_EQ(result.Sam->Resources.at("Database").Port, 5432);
  EXPECT_EQ(text, *IndentJson(body));
}

TEST_F(ContentsEndpoint, TheBuildTokenTakesThePlaceOfTheKey) {
  // This test does not sign in first; the token from the environment is enough, and it goes out
  // under its own scheme in place of Basic.
  SetEnv("CORBELIX_CODEBUILD_TOKEN", "tok-1");
  fake.On("GET", kContentsPath, FakeReply::Json(contentstest::Fixture("graph.json")));
  auto [result, text] = StacksEnvironmentsDeploymentsContentsGet(contentsParams());
  ASSERT_TRUE(result.Corbelix);
  EXPECT_EQ(result.Corbelix->Stack.Nodes.size(), 2u);
  auto sent = fake.ServiceRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].HeaderValues("Authorization"), std::vector<std::string>{"CodeBuildToken tok-1"});
}

TEST_F(ContentsEndpoint, AFailedRequestWarnsUnderIgnoreErrorsAndEndsTheRunOtherwise) {
  SignIn();
  fake.On("GET", kContentsPath, FakeReply::Json(R"({"message": "no such deployment"})", 404));
  // Run in a child because a failed request can end the process, which would take the test program
  // with it.
  testsupport::RunResult ignored = Child([] {
    StacksEnvironmentsDeploymentsContentsGetParams p = contentsParams();
    p.IgnoreErrors = true;
    auto [result, text] = StacksEnvironmentsDeploymentsContentsGet(p);
    // The returned pair exists only inside the child, so it is checked there; an exit status of 0
    // then tells the test that the check held.
    apitest::Require(result.Format.empty() && !result.Sam && !result.Serverless && !result.Corbelix && text.empty());
  });
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err, "WARNING: Failed to get stack contents: no such deployment\n");
  EXPECT_EQ(ignored.out, "");

  // Same reply without IgnoreErrors: the message is the same, but it is marked as an error and the
  // exit status is 1.
  testsupport::RunResult failed = Child([] { StacksEnvironmentsDeploymentsContentsGet(contentsParams()); });
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ERROR: Failed to get stack contents: no such deployment\n");

  // not signed in: the frame's refusal, nothing sent
  SignOut();
  // Drops what the two runs above sent, so that the final check for no requests speaks of this run
  // alone.
  fake.ClearRequests();
  testsupport::RunResult refused = Child([] { StacksEnvironmentsDeploymentsContentsGet(contentsParams()); });
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "ERROR: Failed to get stack contents: Attempting to access Corbelix before logging in. Please run "
            "`corbelix login` first.\n");
  EXPECT_TRUE(fake.ServiceRequests().empty());
}

TEST_F(ContentsEndpoint, RepliesThatDoNotDecodeEndTheRunWithTheirMessage) {
  SignIn();
  struct replyCase {
    std::string body;
    std::string err;
  };
  const replyCase cases[] = {
      {"<html>", "Failed to parse GET /stacks/.../contents response: invalid character '<' looking for beginning of value\n"},
      {R"({"format": "SAM", "resources": {"Fn": {"port": "80"}}})",
       "Failed to unmarshal contents: json: cannot unmarshal string into field PhysicalResource.port of type int64\n"},
      {R"({"format": "SAM", "stack": ["x"]})", "Failed to unmarshal contents to blob: member \"stack\" is array, not a string\n"},
      {R"({"format": "SAM", "stack": "Resources:\n  A:\n    Type: [x]\n"})",
       "Failed to unmarshal template.yaml: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string\n"},
  };
  for (const auto& c : cases) {
    // Registered anew under the same path for each row; the expected messages depend on the latest
    // reply being served.
    fake.On("GET", kContentsPath, FakeReply::Json(c.body));
    testsupport::RunResult r = Child([] {
      StacksEnvironmentsDeploymentsContentsGetParams p = contentsParams();
      p.IgnoreErrors = true;  // covers the request only
      StacksEnvironmentsDeploymentsContentsGet(p);
    });
    EXPECT_EQ(r.status, 1) << c.body;
    // These messages stand without the "ERROR: " or "WARNING: " prefix that a failed request gets.
    EXPECT_EQ(r.err, c.err) << c.body;
  }
}

}  // namespace
}  // namespace corbelixApi
