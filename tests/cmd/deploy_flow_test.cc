// corbelix deploy's flow: a remote deployment end to end against moto and
// the fake service, a failing one and the clean-up of a failed first
// deployment against the fake AWS, and the account checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_service.h"
#include "moto_server.h"
#include "planted_secrets.h"
#include "readme.h"

namespace {

using nlohmann::json;
using testsupport::AwsReply;
using testsupport::FakeReply;

testsupport::EnvOverrides flowEnv(const testsupport::FakeService& service, const std::string& awsUrl) {
  return {{"_CORBELIX_API_BASE", service.BaseUrl()},
          {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
          {"CORBELIX_KEY", "AKID"},
          {"CORBELIX_SECRET", "s3cret"},
          {"CORBELIX_ORG_ID", "org1"},
          {"AWS_ENDPOINT_URL", awsUrl},
          {"CORBELIX_ACCESS_KEY_ID", "AKIDDEPLOY"},
          {"CORBELIX_SECRET_ACCESS_KEY", "deploy-secret"},
          {"AWS_PROFILE", std::nullopt},
          {"AWS_REGION", std::nullopt}};
}

// The service: environment prod in us-east-1 of the account, a prepare
// that is queued, then preparing, creatingChangeSet and done with the
// change set; the stack's CloudFormation name is app-prod-cf.
void servePrepare(testsupport::FakeService& service, const std::string& account, const std::string& changeSet,
                  const std::string& message = "") {
  service.SetLatestVersion("5.1.11");
  service.On("GET", "/environments/org1/prod",
             FakeReply::Json(R"({"name": "prod", "region": "us-east-1", "accountId": ")" + account + R"("})"));
  service.On("POST", "/stacks/org1/app/prepare", FakeReply::Json(R"({"id": 7, "status": "queued"})"));
  auto polls = std::make_shared<std::atomic<int>>(0);
  service.On("GET", "/stacks/org1/app/environments/prod/deployments",
             [=](const testsupport::FakeRequest&) {
               static const char* statuses[] = {"preparing", "preparing", "creatingChangeSet", "complete"};
               int n = std::min(polls->fetch_add(1), 3);
               json reply = {{"cloudFormationStackName", "app-prod-cf"},
                             {"deployments", json::array()},
                             {"prepared", {{"id", 7}, {"status", statuses[n]}, {"changeSet", changeSet},
                                           {"message", message}}}};
               return FakeReply::Json(reply.dump());
             });
}

class DeployMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    moto = std::make_unique<testsupport::MotoServer>();
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL"); }
  aws::CloudFormation cf() { return aws::CloudFormation(aws::NewStaticSession("AKIDDEPLOY", "deploy-secret", "", "us-east-1")); }
  // A change set that creates app-prod-cf with one topic; empty on failure.
  std::string createChangeSet() {
    aws::CreateChangeSetInput in;
    in.StackName = "app-prod-cf";
    in.ChangeSetName = "corbelix-7";
    in.ChangeSetType = "CREATE";
    in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
    auto made = cf().CreateChangeSet(in);
    EXPECT_TRUE(made.ok()) << made.error().message;
    return made.ok() ? made->Id : "";
  }
  std::unique_ptr<testsupport::MotoServer> moto;
  testsupport::FakeService service;
};

TEST_F(DeployMoto, RemoteDeploymentRunsEndToEnd) {
  auto client = cf();
  std::string changeSet = createChangeSet();
  ASSERT_FALSE(changeSet.empty());
  servePrepare(service, "123456789012", changeSet);

  auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy",
                                     "--non-interactive"},
                                    flowEnv(service, moto->url()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Locating credentials...\n\n--> Verifying AWS account information... \n"
                       "\tAlias:      \n\tAccount ID: 123456789012\n\tRegion:     us-east-1\n"
                       "\n--> Building stack\n\tStack:           app\n\tCorbelix Org ID: org1\n"
                       "\tGit Reference:   main\n\tEnvironment:     prod\n"
                       "\tStatus:          queued\n\tStatus:          preparing\n"
                       "\tStatus:          creatingChangeSet\n\tStatus:          complete\n"
                       "\tStatus:          Complete\n"
                       "\n--> Deploying stack\n\tExecuting CloudFormation change set\n"),
            std::string::npos)
      << r.out;
  // CloudFormation records the create's first event while ExecuteChangeSet
  // runs; it is shown, before the final status.
  size_t first = r.out.find("\tapp-prod-cf                                       \tCREATE_IN_PROGRESS\tUser Initiated\n");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_LT(first, r.out.find("\tStack Status")) << r.out;
  EXPECT_NE(r.out.find("\tStack Status                                      \t\tCREATE_COMPLETE\n"
                       "\nStack was successfully deployed\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--> Stack Resource Summary\nThe stack has no deployments with this environment\n"),
            std::string::npos)
      << r.out;
  auto stack = client.DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok()) << stack.error().message;
  EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
}

// The stack is deployed; the summary's request of the deployments then
// gets a 500: a warning after the success line, and the stack's status 0.
TEST_F(DeployMoto, ASummaryThatFailsAfterASuccessfulDeploymentIsAWarning) {
  std::string changeSet = createChangeSet();
  ASSERT_FALSE(changeSet.empty());
  servePrepare(service, "123456789012", changeSet);
  // Four status polls and the stack name's request; the summary's is next.
  auto calls = std::make_shared<std::atomic<int>>(0);
  service.On("GET", "/stacks/org1/app/environments/prod/deployments", [=](const testsupport::FakeRequest&) {
    static const char* statuses[] = {"preparing", "preparing", "creatingChangeSet", "complete"};
    int n = calls->fetch_add(1);
    if (n >= 5) return FakeReply::Json(R"({"message": "down"})", 500);
    json reply = {{"cloudFormationStackName", "app-prod-cf"},
                  {"deployments", json::array()},
                  {"prepared", {{"id", 7}, {"status", statuses[std::min(n, 3)]}, {"changeSet", changeSet}}}};
    return FakeReply::Json(reply.dump());
  });

  auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy",
                                     "--non-interactive"},
                                    flowEnv(service, moto->url()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n\n--> Stack Resource Summary\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "WARNING: Failed to get stack: Corbelix API responded with status code: 500\n");
  EXPECT_EQ(calls->load(), 6);
}

// Every CloudFormation call of an executed change set meets throttling or
// 503 replies at the fault front before moto; the deploy ends as the stack
// does. Each seed's faults are fixed: 184 and 275 throttle every attempt of
// the first status poll, 47 and 89 answer every attempt of the first events
// call with 503.
TEST_F(DeployMoto, ThrottledAndFailingPollsEndAsTheStackEnds) {
  struct Case {
    double throttled, failing;
    unsigned seed;
  } cases[] = {{0.3, 0, 184}, {0.3, 0, 275}, {0.3, 0, 1}, {0, 0.3, 47}, {0, 0.3, 89}};
  std::vector<std::future<std::string>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [this, c]() -> std::string {
      std::string name = "app-" + std::to_string(c.seed) + (c.failing > 0 ? "-5xx" : "");
      aws::CreateChangeSetInput in;
      in.StackName = name;
      in.ChangeSetName = "corbelix-1";
      in.ChangeSetType = "CREATE";
      in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
      auto made = cf().CreateChangeSet(in);
      if (!made.ok()) return name + ": " + made.error().message;
      testsupport::FakeAws front;
      front.Forward(moto->url());
      front.Faults("cloudformation", c.throttled, c.failing, c.seed);
      auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "--non-interactive",
                                         "--execute-changeset", made->Id},
                                        flowEnv(service, front.Url()));
      std::string problems;
      if (r.status != 0) problems += " status " + std::to_string(r.status);
      if (r.out.find("\tStack Status                                      \t\tCREATE_COMPLETE\n"
                     "\nStack was successfully deployed\n") == std::string::npos)
        problems += " no success";
      auto stack = cf().DescribeStacks({name, ""});
      if (!stack.ok() || stack->Stacks.at(0).StackStatus != "CREATE_COMPLETE") problems += " stack not complete";
      if (front.RequestsFor("DescribeStacks").empty()) problems += " no poll";
      return problems.empty() ? "" : name + ":" + problems + "\n" + r.out + r.err;
    }));
  }
  for (auto& run : runs) EXPECT_EQ(run.get(), "");
}

// As the README shows it: the service's own strategy.
TEST_F(DeployMoto, TheReadmesRemoteDeploymentDeploysTheReference) {
  auto client = cf();
  std::string changeSet = createChangeSet();
  ASSERT_FALSE(changeSet.empty());
  servePrepare(service, "123456789012", changeSet);

  auto r = testsupport::RunCorbelix(testsupport::ReadmeCommand("corbelix deploy -n app -e prod -r main --non-interactive"),
                                    flowEnv(service, moto->url()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n"), std::string::npos) << r.out;
  auto prepared = service.RequestsTo("POST", "/stacks/org1/app/prepare");
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(json::parse(prepared[0].body)["reference"], "main");
  auto stack = client.DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok()) << stack.error().message;
  EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
}

// The fake AWS: the caller's account, and CloudFormation scripted per stack.
class DeployFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.ServeAccount();
    fake.On("ExecuteChangeSet", AwsReply::Xml("<ExecuteChangeSetResponse><ExecuteChangeSetResult/></ExecuteChangeSetResponse>"));
    fake.On("DeleteStack", AwsReply::Xml("<DeleteStackResponse><ResponseMetadata/></DeleteStackResponse>"));
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.On("DescribeStacks", [this, polls](const testsupport::AwsRequest& r) {
      std::string name = r.Param("StackName");
      // The stack of a first deployment, once; gone after that.
      if (name == "app-prod" && cleanupPolls.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(statusMu);
        return stack(name, firstStatus);
      }
      // In progress at the first poll, so the event task has its pass.
      if (name == "app-prod-cf" || name == arn)
        return stack("app-prod-cf", polls->fetch_add(1) == 0 ? "UPDATE_IN_PROGRESS" : "UPDATE_ROLLBACK_COMPLETE");
      return AwsReply::Error("ValidationError", "Stack with id " + name + " does not exist");
    });
    fake.On("DescribeStackEvents", [](const testsupport::AwsRequest& r) {
      std::string name = r.Param("StackName");
      if (name != "app-prod-cf" && name != arn) return AwsReply::Error("ValidationError", "Stack with id " + name + " does not exist");
      return AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents><member>"
                           "<StackId>" + arn + "</StackId><EventId>e1</EventId><StackName>app-prod-cf</StackName>"
                           "<LogicalResourceId>Fn</LogicalResourceId><PhysicalResourceId>fn</PhysicalResourceId>"
                           "<ResourceType>AWS::Lambda::Function</ResourceType><Timestamp>2099-01-01T00:00:00Z"
                           "</Timestamp><ResourceStatus>UPDATE_FAILED</ResourceStatus><ResourceStatusReason>bad code"
                           "</ResourceStatusReason></member></StackEvents></DescribeStackEventsResult>"
                           "</DescribeStackEventsResponse>");
    });
  }
  static AwsReply stack(const std::string& name, const std::string& status) {
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>" + name +
                         "</StackName><StackId>" + arn + "</StackId><StackStatus>" + status +
                         "</StackStatus><CreationTime>2024-01-01T00:00:00Z</CreationTime></member></Stacks>"
                         "</DescribeStacksResult></DescribeStacksResponse>");
  }
  // The status of the first deployment's stack app-prod; set before a run,
  // under statusMu: a late request of the run before may still read it.
  std::mutex statusMu;
  std::string firstStatus = "ROLLBACK_COMPLETE";
  std::atomic<int> cleanupPolls{0};
  static inline const std::string arn = "arn:aws:cloudformation:us-east-1:123456789012:stack/app-prod-cf/1";
  static inline const std::string changeSet = "arn:aws:cloudformation:us-east-1:123456789012:changeSet/c/1";
  // Execute mode's change set, of the stack arn.
  void serveChangeSet() {
    fake.On("DescribeChangeSet",
            AwsReply::Xml("<DescribeChangeSetResponse><DescribeChangeSetResult><StackId>" + arn +
                          "</StackId><ChangeSetId>" + changeSet + "</ChangeSetId></DescribeChangeSetResult>"
                          "</DescribeChangeSetResponse>"));
    service.SetLatestVersion("5.1.11");
  }
  testsupport::RunResult runExecute(const testsupport::EnvOverrides& extra = {}) {
    testsupport::RunOptions o;
    o.args = {"deploy", "-n", "app", "-e", "prod", "--non-interactive", "--execute-changeset", changeSet};
    o.env = flowEnv(service, fake.Url());
    for (const auto& [k, v] : extra) o.env[k] = v;
    o.timeoutSeconds = 60;
    return testsupport::Run(o);
  }
  static inline const std::string fnLine = "\tFn                                                \tUPDATE_FAILED\tbad code\n";
  static inline const std::string completeLine = "\tStack Status                                      \t\tUPDATE_COMPLETE\n";
  testsupport::FakeService service;
  testsupport::FakeAws fake;
};

// A debug run of a remote deployment meets the API secret and the AWS
// secret key and token: none of them reaches the output.
TEST_F(DeployMoto, RemoteDebugRunShowsNoSecret) {
  aws::CreateChangeSetInput in;
  in.StackName = "app-prod-cf";
  in.ChangeSetName = "corbelix-7";
  in.ChangeSetType = "CREATE";
  in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
  auto client = cf();
  auto made = client.CreateChangeSet(in);
  ASSERT_TRUE(made.ok()) << made.error().message;
  servePrepare(service, "123456789012", made->Id);

  testsupport::EnvOverrides e = flowEnv(service, moto->url());
  for (auto& [k, v] : testsupport::PlantedCredentials()) e[k] = v;
  auto r = testsupport::RunCorbelix(
      {"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy", "--non-interactive", "--debug"}, e);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\tStatus:          Complete\n"), std::string::npos) << r.out;
  testsupport::ExpectNoSecrets(r, testsupport::DeploySecrets());
}

TEST_F(DeployFake, FailedInitialStackIsDeletedAndARolledBackDeploymentEndsWithStatus1) {
  servePrepare(service, "123456789012", changeSet, "the stack rolled back");
  auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy",
                                     "--non-interactive"},
                                    flowEnv(service, fake.Url()));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\n--> Deleting CloudFormation stack 'app-prod', which failed initial deployment\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\tFn                                                \tUPDATE_FAILED\tbad code\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "\nStack deployment was unsuccessful.\nMessage: the stack rolled back\n"
            "AWS CloudFormation Stack Details: https://us-east-1.console.aws.amazon.com/cloudformation/home?"
            "region=us-east-1#/stack/detail?stackId=" + arn + "\n\n");
  ASSERT_EQ(fake.RequestsFor("DeleteStack").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("DeleteStack")[0].Param("StackName"), "app-prod");
  ASSERT_EQ(fake.RequestsFor("ExecuteChangeSet").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("ExecuteChangeSet")[0].Param("ChangeSetName"), changeSet);
}

// The local road's check before it builds: only a stack that never came up
// is deleted.
TEST_F(DeployFake, TheFailedFirstDeploymentCleanUpDeletesOnlyAStackThatNeverCameUp) {
  servePrepare(service, "123456789012", changeSet);
  struct Case {
    const char* status;
    bool deleted;
  } cases[] = {
      {"UPDATE_COMPLETE", false},
      {"CREATE_COMPLETE", false},
      {"CREATE_FAILED", true},
      {"REVIEW_IN_PROGRESS", true},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(statusMu);
      firstStatus = c.status;
    }
    cleanupPolls = 0;
    fake.ClearRequests();
    auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive"},
                                      flowEnv(service, fake.Url()));
    const bool announced =
        r.out.find("Deleting CloudFormation stack 'app-prod', which failed initial deployment\n") != std::string::npos;
    EXPECT_EQ(announced, c.deleted) << c.status << "\n" << r.out << r.err;
    auto deletes = fake.RequestsFor("DeleteStack");
    ASSERT_EQ(deletes.size(), c.deleted ? 1u : 0u) << c.status;
    if (c.deleted) {
      EXPECT_EQ(deletes[0].Param("StackName"), "app-prod");
    }
  }
}

TEST_F(DeployFake, APrepareWithACodeBuildLinkTailsTheBuildLog) {
  servePrepare(service, "123456789012", changeSet, "rolled back");
  service.On("POST", "/stacks/org1/app/prepare",
             FakeReply::Json(R"({"id": 7, "status": "queued", "codebuild": {"id": "CorbelixFactory:b-1", "region": "us-east-1"}})"));
  fake.SetBuild({{"id", "CorbelixFactory:b-1"}, {"buildStatus", "SUCCEEDED"}, {"buildComplete", true}});
  fake.On("GetLogEvents", [](const testsupport::AwsRequest& r) {
    if (r.Json()["logStreamName"] != "b-1") return AwsReply::Error("ResourceNotFoundException", "no stream");
    return AwsReply::Json({{"events", {{{"timestamp", 1}, {"message", "[Container] building\n"}}}},
                           {"nextForwardToken", "f/1"}});
  });
  auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "-r", "main", "--non-interactive"},
                                    flowEnv(service, fake.Url()));
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the scripted stack rolls back
  EXPECT_NE(r.out.find("\n\tCodebuild Logs:  https://us-east-1.console.aws.amazon.com/codesuite/codebuild/projects/"
                       "CorbelixFactory/build/CorbelixFactory:b-1/log\n"
                       "\tStatus:          CodeBuild launching\n\nTailing CodeBuild logs...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n\tStatus:          CodeBuild SUCCEEDED\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fake.RequestsFor("BatchGetBuilds").empty());
}

TEST_F(DeployFake, NothingIsDeletedOrExecutedInAnotherAccount) {
  // The local road checks for a failed first deployment before building.
  servePrepare(service, "999999999999", changeSet);
  auto local = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive"},
                                        flowEnv(service, fake.Url()));
  EXPECT_EQ(local.status, 1) << local.out << local.err;
  EXPECT_NE(local.out.find("The AWS account associated with this environment doesn't match the provided AWS account.\n"
                           "\tEnvironment Account ID:     999999999999\n\tAWS Credentials Account ID: 123456789012\n"),
            std::string::npos)
      << local.out;
  EXPECT_TRUE(fake.RequestsFor("DeleteStack").empty());

  auto execute = testsupport::RunCorbelix(
      {"deploy", "-n", "app", "-e", "prod", "--non-interactive", "--execute-changeset",
       "arn:aws:cloudformation:us-east-1:999999999999:changeSet/c/1"},
      flowEnv(service, fake.Url()));
  EXPECT_EQ(execute.status, 1) << execute.out << execute.err;
  EXPECT_NE(execute.out.find("The AWS account associated with this changeset doesn't match the provided AWS account.\n"
                             "\tChangeset Account ID: 999999999999\n\tAWS Credentials Account ID: 123456789012\n"),
            std::string::npos)
      << execute.out;
  EXPECT_TRUE(fake.RequestsFor("DescribeChangeSet").empty());
  EXPECT_TRUE(fake.RequestsFor("ExecuteChangeSet").empty());
}

TEST_F(DeployFake, ExecuteModeRunsTheChangeSetOfTheCredentialsAccount) {
  fake.On("DescribeChangeSet",
          AwsReply::Xml("<DescribeChangeSetResponse><DescribeChangeSetResult><StackId>" + arn +
                        "</StackId><ChangeSetId>" + changeSet + "</ChangeSetId></DescribeChangeSetResult>"
                        "</DescribeChangeSetResponse>"));
  service.SetLatestVersion("5.1.11");
  auto r = testsupport::RunCorbelix({"deploy", "-n", "app", "-e", "prod", "--non-interactive", "--execute-changeset",
                                     changeSet},
                                    flowEnv(service, fake.Url()));
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the scripted stack rolls back
  EXPECT_NE(r.out.find("\tAlias:      team\n\tAccount ID: 123456789012\n\tRegion:     us-east-1\n"
                       "\n--> Deploying stack\n\tExecuting CloudFormation change set\n"),
            std::string::npos)
      << r.out;
  // No prepare ran, so the status lookup has no owner and fails: no message.
  EXPECT_NE(r.err.find("\nStack deployment was unsuccessful.\nAWS CloudFormation Stack Details: https://"),
            std::string::npos)
      << r.err;
  ASSERT_EQ(fake.RequestsFor("ExecuteChangeSet").size(), 1u);
}

}  // namespace

namespace {

// An events reply that never comes ends at the read limit and is asked
// again: its events print, then the final status.
TEST_F(DeployFake, AStalledEventsReplyEndsAtTheReadLimit) {
  serveChangeSet();
  fake.On("DescribeStacks", stack("app-prod-cf", "UPDATE_COMPLETE"));
  fake.Queue("DescribeStackEvents", AwsReply::Stall());
  auto r = runExecute({{"_CORBELIX_READ_TIMEOUT", "1s"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  size_t fn = r.out.find(fnLine);
  ASSERT_NE(fn, std::string::npos) << r.out;
  EXPECT_LT(fn, r.out.find(completeLine)) << r.out;
  EXPECT_GE(fake.RequestsFor("DescribeStackEvents").size(), 2u);
}

// A monitor task whose request stays blocked is left behind after the
// grace: the deletion watch, the deploy's watch and the build's log tail.
TEST_F(DeployFake, MonitorTasksThatStayBlockedAreLeftBehind) {
  fake.On("DescribeStackEvents", AwsReply::Stall());
  fake.On("GetLogEvents", AwsReply::Stall());
  fake.SetBuild({{"id", "CorbelixFactory:b-1"}, {"buildStatus", "SUCCEEDED"}, {"buildComplete", true}});
  servePrepare(service, "123456789012", changeSet, "rolled back");
  service.On("POST", "/stacks/org1/app/prepare",
             FakeReply::Json(R"({"id": 7, "status": "queued", "codebuild": {"id": "CorbelixFactory:b-1", "region": "us-east-1"}})"));
  testsupport::RunOptions o;
  o.args = {"deploy", "-n", "app", "-e", "prod", "-r", "main", "--non-interactive"};
  o.env = flowEnv(service, fake.Url());
  o.timeoutSeconds = 60;
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the scripted stack rolls back
  size_t deleted = r.out.find("Deleting CloudFormation stack 'app-prod', which failed initial deployment\n");
  size_t build = r.out.find("\n\tStatus:          CodeBuild SUCCEEDED\n");
  size_t final = r.out.find("\tStack Status                                      \t\tUPDATE_ROLLBACK_COMPLETE\n");
  ASSERT_NE(deleted, std::string::npos) << r.out;
  ASSERT_NE(build, std::string::npos) << r.out;
  ASSERT_NE(final, std::string::npos) << r.out;
  EXPECT_LT(deleted, build);
  EXPECT_LT(build, final);
  EXPECT_NE(r.err.find("\nStack deployment was unsuccessful.\n"), std::string::npos) << r.err;
}

TEST_F(DeployFake, AnEventsCallThatFailsOtherwiseEndsTheDeployWithItsError) {
  serveChangeSet();
  fake.On("DescribeStacks", stack("app-prod-cf", "UPDATE_IN_PROGRESS"));
  fake.On("DescribeStackEvents", AwsReply::Error("AccessDenied", "not allowed", 403));
  auto r = runExecute();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\nError: DescribeStackEvents:  AccessDenied: not allowed\n"), std::string::npos) << r.out;
}

// Every stack status CloudFormation has (botocore's StackStatus): a final
// one ends the watch at the first poll with the deploy's exit status; any
// other is polled again (the second poll here answers UPDATE_COMPLETE).
TEST_F(DeployFake, EveryFinalStackStatusEndsTheWatch) {
  struct Case {
    const char* status;
    bool final;
    int exit;
  } cases[] = {
      {"CREATE_IN_PROGRESS", false, 0},
      {"CREATE_FAILED", true, 1},
      {"CREATE_COMPLETE", true, 0},
      {"ROLLBACK_IN_PROGRESS", false, 0},
      {"ROLLBACK_FAILED", true, 1},
      {"ROLLBACK_COMPLETE", true, 1},
      {"DELETE_IN_PROGRESS", false, 0},
      {"DELETE_FAILED", true, 1},
      {"DELETE_COMPLETE", true, 1},
      {"UPDATE_IN_PROGRESS", false, 0},
      {"UPDATE_COMPLETE_CLEANUP_IN_PROGRESS", false, 0},
      {"UPDATE_COMPLETE", true, 0},
      {"UPDATE_FAILED", true, 1},
      {"UPDATE_ROLLBACK_IN_PROGRESS", false, 0},
      {"UPDATE_ROLLBACK_FAILED", true, 1},
      {"UPDATE_ROLLBACK_COMPLETE_CLEANUP_IN_PROGRESS", false, 0},
      {"UPDATE_ROLLBACK_COMPLETE", true, 1},
      {"REVIEW_IN_PROGRESS", false, 0},
      {"IMPORT_IN_PROGRESS", false, 0},
      {"IMPORT_COMPLETE", true, 0},
      {"IMPORT_ROLLBACK_IN_PROGRESS", false, 0},
      {"IMPORT_ROLLBACK_FAILED", true, 1},
      {"IMPORT_ROLLBACK_COMPLETE", true, 1},
  };
  auto stackOf = [](const std::string& status) {
    return "arn:aws:cloudformation:us-east-1:123456789012:stack/" + status + "/1";
  };
  auto polls = std::make_shared<std::map<std::string, int>>();
  auto mu = std::make_shared<std::mutex>();
  fake.On("DescribeChangeSet", [stackOf](const testsupport::AwsRequest& r) {
    std::string status = r.Param("ChangeSetName").substr(r.Param("ChangeSetName").find("changeSet/") + 10);
    status = status.substr(0, status.find('/'));
    return AwsReply::Xml("<DescribeChangeSetResponse><DescribeChangeSetResult><StackId>" + stackOf(status) +
                         "</StackId></DescribeChangeSetResult></DescribeChangeSetResponse>");
  });
  fake.On("DescribeStacks", [polls, mu](const testsupport::AwsRequest& r) {
    std::string id = r.Param("StackName");
    std::string status = id.substr(id.find("stack/") + 6);
    status = status.substr(0, status.find('/'));
    std::lock_guard<std::mutex> lock(*mu);
    if (++(*polls)[id] > 1) status = "UPDATE_COMPLETE";
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>s</StackName>"
                         "<StackId>" + id + "</StackId><StackStatus>" + status + "</StackStatus></member></Stacks>"
                         "</DescribeStacksResult></DescribeStacksResponse>");
  });
  fake.On("DescribeStackEvents", AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents/>"
                                               "</DescribeStackEventsResult></DescribeStackEventsResponse>"));
  service.SetLatestVersion("5.1.11");
  std::vector<std::future<testsupport::RunResult>> runs;
  for (const Case& c : cases) {
    testsupport::RunOptions o;
    o.args = {"deploy", "-n", "app", "-e", "prod", "--non-interactive", "--execute-changeset",
              "arn:aws:cloudformation:us-east-1:123456789012:changeSet/" + std::string(c.status) + "/1"};
    o.env = flowEnv(service, fake.Url());
    o.timeoutSeconds = 60;
    runs.push_back(std::async(std::launch::async, [o] { return testsupport::Run(o); }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    auto r = runs[i].get();
    EXPECT_EQ(r.status, c.exit) << c.status << "\n" << r.out << r.err;
    std::lock_guard<std::mutex> lock(*mu);
    EXPECT_EQ((*polls)[stackOf(c.status)], c.final ? 1 : 2) << c.status;
    std::string last = c.final ? c.status : "UPDATE_COMPLETE";
    EXPECT_NE(r.out.find("\tStack Status                                      \t\t" + last + "\n"), std::string::npos)
        << c.status << "\n" << r.out;
  }
}

}  // namespace
