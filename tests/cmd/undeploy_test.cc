// corbelix undeploy against moto (a real stack deleted after the
// confirmation on a terminal) and the fake AWS (DELETE_FAILED and the
// retry with retained resources), with the fake service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "aws/cloudformation.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_service.h"
#include "moto_server.h"
#include "pty_runner.h"

namespace {

using testsupport::AwsReply;
using testsupport::FakeReply;

// Each test runs the undeploy command as a separate program, on a pseudo-terminal when a question
// must be answered, with its service calls going to a fake service and its AWS calls to the
// address passed in here. The service supplies the stack name, region and expected account; the
// AWS side supplies the account behind the credentials and the stack itself. UndeployMoto creates
// a stack on a moto server and later asks that server whether it is still there. UndeployRetain
// scripts the replies instead, so that a deletion can fail on one resource, and inspects the
// DeleteStack requests that arrived. serveEnvironment has to run before the command in both.
testsupport::EnvOverrides baseEnv(const testsupport::FakeService& service, const std::string& awsUrl) {
  return {{"_CORBELIX_API_BASE", service.BaseUrl()},
          {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
          {"CORBELIX_KEY", "AKID"},
          {"CORBELIX_SECRET", "s3cret"},
          {"CORBELIX_ORG_ID", "org1"},
          {"AWS_ENDPOINT_URL", awsUrl},
          {"CORBELIX_ACCESS_KEY_ID", "AKIDUNDEPLOY"},
          {"CORBELIX_SECRET_ACCESS_KEY", "undeploy-secret"},
          {"AWS_PROFILE", std::nullopt},
          {"AWS_REGION", std::nullopt}};
}

// The account is pasted into the JSON as text between two raw strings. It decides how the run
// goes: undeploy compares it with the account of the AWS credentials and goes on only when the two
// match.
void serveEnvironment(testsupport::FakeService& service, const std::string& account) {
  service.SetLatestVersion("5.1.11");
  service.On("GET", "/stacks/org1/app/environments/prod/deployments",
             FakeReply::Json(R"({"cloudFormationStackName": "app-prod", "deployments": [{"id": 3}]})"));
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": ")" + account + R"("})"));
}

class UndeployMoto : public ::testing::Test {
 protected:
  // The stack is made from inside the test process, so AWS_ENDPOINT_URL is set here as well; the
  // command under test gets the same address through baseEnv. It has to be set before the first
  // client is built.
  void SetUp() override {
    moto = std::make_unique<testsupport::MotoServer>();
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    aws::CloudFormation cf(aws::NewStaticSession("AKIDUNDEPLOY", "undeploy-secret", "", "us-east-1"));
    aws::CreateStackInput in;
    in.StackName = "app-prod";
    in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
    auto made = cf.CreateStack(in);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  // The variable belongs to the whole test process. Left in place, it would point later tests at a
  // server that ends with this fixture.
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL"); }
  // Asks moto directly rather than relying on what the command printed. A failed call and an empty
  // list both give "gone", since describing a deleted stack by name is an error.
  std::string stackStatus() {
    aws::CloudFormation cf(aws::NewStaticSession("AKIDUNDEPLOY", "undeploy-secret", "", "us-east-1"));
    auto out = cf.DescribeStacks({"app-prod", ""});
    return out.ok() && !out->Stacks.empty() ? out->Stacks[0].StackStatus : "gone";
  }
  std::unique_ptr<testsupport::MotoServer> moto;
  testsupport::FakeService service;
};

TEST_F(UndeployMoto, DeletesTheStackAfterTheConfirmation) {
  // 123456789012 is the account moto reports for any credentials by default, so the account check
  // passes.
  serveEnvironment(service, "123456789012");
  testsupport::PtyOptions o;
  o.args = {"undeploy", "-n", "app", "-e", "prod"};
  o.env = baseEnv(service, moto->url());
  // The answer is sent once the prompt has appeared. Enter on a terminal is a carriage return,
  // hence \r and not \n.
  o.steps = {{"Really undeploy this stack from AWS? (y/N)", "y\r"}};
  auto r = testsupport::RunOnPty(o);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.stepsDone);
  // The account number follows the escape sequence for green, as output on a terminal is coloured.
  // CREATE_COMPLETE is the status shown before the deletion, DELETE_COMPLETE the one after it.
  for (const char* part : {"Locating credentials...", "--> Verifying AWS account information...",
                           "AccountId: \x1b[32m123456789012", "AWS stack name:\tapp-prod", "Status: \tCREATE_COMPLETE",
                           "--> Deleting stack", "DELETE_COMPLETE", "Stack was successfully undeployed"})
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  EXPECT_EQ(stackStatus(), "gone");
}

// Two runs share one stack: the first stops at the question, the second at the account check. The
// stack status is read after each, so a deletion by either would be noticed where it happened.
TEST_F(UndeployMoto, DeclinedConfirmationAndOtherAccountsLeaveTheStack) {
  serveEnvironment(service, "123456789012");
  testsupport::PtyOptions o;
  o.args = {"undeploy", "-n", "app", "-e", "prod"};
  o.env = baseEnv(service, moto->url());
  o.steps = {{"Really undeploy this stack from AWS? (y/N)", "n\r"}};
  auto declined = testsupport::RunOnPty(o);
  // Saying no is a normal end of the command, with status 0, unlike the account mismatch below,
  // which gives 1.
  EXPECT_EQ(declined.status, 0) << declined.output;
  EXPECT_EQ(declined.output.find("Deleting stack"), std::string::npos) << declined.output;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");

  // Registers the same route again with another account. The service now expects 999999999999
  // while moto still reports 123456789012.
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": "999999999999"})"));
  auto env = baseEnv(service, moto->url());
  env["CORBELIX_NON_INTERACTIVE"] = "true";
  auto other = testsupport::RunCorbelix({"undeploy", "-n", "app", "-e", "prod", "--non-interactive"}, env);
  EXPECT_EQ(other.status, 1) << other.out << other.err;
  EXPECT_NE(other.out.find("The AWS account associated with this environment doesn't match the provided AWS account.\n"
                           "\tEnvironment Account ID:     999999999999\n\tAWS Credentials Account ID: 123456789012\n"),
            std::string::npos)
      << other.out;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
}

// The fake AWS: a stack whose deletion fails on one resource.
class UndeployRetain : public ::testing::Test {
 protected:
  // The order of the DescribeStacks replies tells the story. The first query finds the stack
  // complete, the next one, after the delete, finds DELETE_FAILED, and later ones get the standing
  // "does not exist" error, which is how a finished deletion looks. DescribeStackEvents fails
  // throughout, so progress has to come from the stack status alone.
  void SetUp() override {
    serveEnvironment(service, "123456789012");
    fake.ServeAccount("123456789012", "");
    fake.Queue("DescribeStacks", stack("CREATE_COMPLETE"));
    fake.Queue("DescribeStacks", stack("DELETE_FAILED"));
    fake.On("DescribeStacks", AwsReply::Error("ValidationError", "Stack with id app-prod does not exist"));
    fake.On("DescribeStackEvents", AwsReply::Error("ValidationError", "Stack with id app-prod does not exist"));
    fake.On("DeleteStack", AwsReply::Xml("<DeleteStackResponse><ResponseMetadata/></DeleteStackResponse>"));
    // One resource failed and one was deleted, so the tests can tell whether the command picks out
    // the failed one or simply lists everything.
    fake.On("DescribeStackResources",
            AwsReply::Xml("<DescribeStackResourcesResponse><DescribeStackResourcesResult><StackResources>"
                          "<member><LogicalResourceId>Bucket</LogicalResourceId><PhysicalResourceId>app-bucket"
                          "</PhysicalResourceId><ResourceType>AWS::S3::Bucket</ResourceType><ResourceStatus>"
                          "DELETE_FAILED</ResourceStatus><ResourceStatusReason>The bucket is not empty"
                          "</ResourceStatusReason><Timestamp>2024-01-01T00:00:00Z</Timestamp></member>"
                          "<member><LogicalResourceId>Topic</LogicalResourceId><PhysicalResourceId>t</PhysicalResourceId>"
                          "<ResourceType>AWS::SNS::Topic</ResourceType><ResourceStatus>DELETE_COMPLETE</ResourceStatus>"
                          "<Timestamp>2024-01-01T00:00:00Z</Timestamp></member>"
                          "</StackResources></DescribeStackResourcesResult></DescribeStackResourcesResponse>"));
  }
  // Only the status varies between replies; the name and id stay those of the stack that
  // serveEnvironment announces.
  static AwsReply stack(const std::string& status) {
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod</StackName>"
                         "<StackId>arn:aws:cloudformation:us-east-1:123456789012:stack/app-prod/1</StackId>"
                         "<StackStatus>" + status + "</StackStatus><CreationTime>2024-01-01T00:00:00Z</CreationTime>"
                         "</member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
  }
  testsupport::FakeService service;
  testsupport::FakeAws fake;
};

TEST_F(UndeployRetain, RetryKeepsTheFailedResourcesAfterTheConfirmation) {
  testsupport::PtyOptions o;
  o.args = {"undeploy", "-n", "app", "-e", "prod"};
  o.env = baseEnv(service, fake.Url());
  // Two questions are expected in this order: the usual confirmation, then the retry offered after
  // the failure.
  o.steps = {{"Really undeploy this stack from AWS? (y/N)", "y\r"},
             {"Retry, allowing these resources to be retained? (y/N)", "y\r"}};
  auto r = testsupport::RunOnPty(o);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* part : {"Some stack resources failed to delete:", "\tResource ID:\tapp-bucket\r\n",
                           "\tStatus:\t\tDELETE_FAILED\r\n", "\tReason:\t\tThe bucket is not empty\r\n",
                           "--> Retrying delete with retained resources:", "Stack was successfully undeployed"})
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  // "t" is the physical id of the topic that was deleted. The line end in the pattern keeps it
  // from matching a longer id that starts with t.
  EXPECT_EQ(r.output.find("Resource ID:\tt\r\n"), std::string::npos) << r.output;
  auto deletes = fake.RequestsFor("DeleteStack");
  ASSERT_EQ(deletes.size(), 2u);
  // Param gives an empty string for a parameter that was not sent. The first delete retains
  // nothing; the second names the logical id Bucket, not the physical app-bucket, and the empty
  // member.2 shows that the deleted topic was not added.
  EXPECT_EQ(deletes[0].Param("RetainResources.member.1"), "");
  EXPECT_EQ(deletes[1].Param("RetainResources.member.1"), "Bucket");
  EXPECT_EQ(deletes[1].Param("RetainResources.member.2"), "");
}

// Without questions there is no consent to retain anything, so the command lists the failed
// resource and ends. The output comes through no terminal here, so lines end in \n instead of
// \r\n.
TEST_F(UndeployRetain, NonInteractiveStopsAfterTheListWithStatus1) {
  auto r = testsupport::RunCorbelix({"undeploy", "-n", "app", "-e", "prod", "--non-interactive"},
                                    baseEnv(service, fake.Url()));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\n\tResource ID:\tapp-bucket\n\tStatus:\t\tDELETE_FAILED\n\tReason:\t\tThe bucket is not empty\n"),
            std::string::npos)
      << r.out;
  // Only the monitor's own status line: no closing line of the deletion.
  EXPECT_EQ(r.out.find("\tStack Status                  \t\t"), std::string::npos) << r.out;
  // A second request would mean that the retry ran without being confirmed.
  EXPECT_EQ(fake.RequestsFor("DeleteStack").size(), 1u);
}

}  // namespace
