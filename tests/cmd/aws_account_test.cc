// corbelix aws setup, update-role and accounts against the fake service and
// moto (CloudFormation creates the role stack from the template that moto's
// S3 serves); the fake AWS plays a failed installation.

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "aws/retry.h"
#include "aws/session.h"
#include "env_fixture.h"
#include "fake_aws.h"
#include "moto_server.h"
#include "scoped_env.h"

namespace {

using envtest::FakeReply;
using nlohmann::json;
using testsupport::AwsReply;

const char* const kAccount = "123456789012";

json roleTemplate(const std::string& version) {
  return {{"AWSTemplateFormatVersion", "2010-09-09"},
          {"Parameters",
           {{"CorbelixExternalId", {{"Type", "String"}}},
            {"CreateCorbelixDeployerRole", {{"Type", "String"}, {"Default", "false"}}},
            {"DeployerPolicyArn", {{"Type", "String"}, {"Default", ""}}},
            {"DeployerPolicyName", {{"Type", "String"}, {"Default", ""}}},
            {"TaggingNonce", {{"Type", "String"}, {"Default", "0"}}}}},
          {"Resources",
           {{"Topic", {{"Type", "AWS::SNS::Topic"}, {"Properties", {{"TopicName", "corbelix-role"}}}}}}},
          {"Outputs", {{"Version", {{"Value", version}}}}}};
}

json provider(const std::string& account, const std::string& status, const std::string& version = "1.2.0") {
  return {{"type", "aws"}, {"accountId", account}, {"externalId", "ext-" + account},
          {"region", "us-west-2"}, {"status", status}, {"version", version}};
}

class AwsAccount : public envtest::EnvCommand {
 protected:
  void SetUp() override {
    EnvCommand::SetUp();
    ASSERT_TRUE(moto.Put("/prod-corbelix", "", "text/plain"));
    // The service publishes its role template for anyone to read.
    ASSERT_TRUE(moto.Put("/prod-corbelix/templates/corbelix.template", roleTemplate("1.2.0").dump(),
                         "application/json", {{"x-amz-acl", "public-read"}}));
  }

  envtest::Env aws(const envtest::Env& extra = {}) const {
    envtest::Env e{{"AWS_ENDPOINT_URL", moto.url()},
                   {"AWS_ENDPOINT_URL_S3", "http://localhost:" + std::to_string(moto.port())},
                   {"AWS_ACCESS_KEY_ID", "AKIDACCOUNT"},
                   {"AWS_SECRET_ACCESS_KEY", "secret"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  testsupport::RunResult setup(std::vector<std::string> extra = {}, const envtest::Env& env = {}) {
    std::vector<std::string> args{"aws", "setup", "--non-interactive"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, aws(env));
  }

  // The role stack as moto keeps it; none when there is none.
  std::optional<aws::Stack> roleStack(const std::string& region = "us-west-2") {
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto.url());
    aws::CloudFormation cf(aws::NewStaticSession("AKIDCHECK", "check", "", region));
    auto r = cf.DescribeStacks({"corbelix", ""});
    if (!r || r->Stacks.empty()) return std::nullopt;
    return r->Stacks.front();
  }

  void createRoleStack(bool deployerRole = false) {
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto.url());
    aws::CloudFormation cf(aws::NewStaticSession("AKIDCHECK", "check", "", "us-west-2"));
    aws::CreateStackInput in;
    in.StackName = "corbelix";
    in.TemplateBody = roleTemplate("1.1.0").dump();
    in.Parameters = {{"CorbelixExternalId", std::string("ext-1"), std::nullopt, ""},
                     {"DeployerPolicyName", std::string("old-name"), std::nullopt, ""},
                     {"DeployerPolicyArn", std::string("arn:aws:iam::aws:policy/Old"), std::nullopt, ""}};
    if (deployerRole) in.Parameters.push_back({"CreateCorbelixDeployerRole", std::string("true"), std::nullopt, ""});
    in.Tags = {{"team", "a"}};
    auto r = cf.CreateStack(in);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  static std::map<std::string, std::string> params(const aws::Stack& s) {
    std::map<std::string, std::string> out;
    for (const auto& p : s.Parameters) out[p.ParameterKey] = p.ParameterValue.value_or("");
    return out;
  }

  testsupport::MotoServer moto;
};

TEST_F(AwsAccount, SetupRegistersTheAccountAndInstallsTheRoleStack) {
  service.On("GET", "/account/providers", FakeReply::Json("{}"));
  service.On("POST", "/account/providers", FakeReply::Json(provider(kAccount, "PENDING").dump()));
  // --region is read as --aws-region.
  auto r = setup({"--region", "us-east-2", "--tags", "team=a,cost=b=c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("+ Account ID: 123456789012\n+ AWS Access Key ID: AKIDACCOUNT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nInitiating Install...  Done\nCorbelix Role install takes a few minutes.\nInstalling... Success\n"
                       "Corbelix Role install was successful\nVisit "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(json::parse(service.RequestsTo("POST", "/account/providers")[0].body),
            (json{{"type", "aws"}, {"accountId", kAccount}, {"region", "us-east-2"}}));
  auto stack = roleStack("us-east-2");
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->StackStatus, "CREATE_COMPLETE");
  EXPECT_EQ(params(*stack)["CorbelixExternalId"], "ext-123456789012");
  ASSERT_EQ(stack->Tags.size(), 2u);
  EXPECT_EQ(stack->Tags[1].Key, "cost");
  EXPECT_EQ(stack->Tags[1].Value, "b=c");
}

TEST_F(AwsAccount, SetupTakesTheExistingProviderOnAConflict) {
  service.Queue("GET", "/account/providers", FakeReply::Json("{}"));
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "PENDING")}}.dump()));
  service.On("POST", "/account/providers", FakeReply::Text("exists", 409));
  auto r = setup({"--aws-region", "us-west-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto stack = roleStack();
  ASSERT_TRUE(stack);
  EXPECT_EQ(params(*stack)["CorbelixExternalId"], "ext-123456789012");
}

TEST_F(AwsAccount, SetupOfALinkedAccount) {
  // Ready: nothing is created. Linked but not ready: the role stack is
  // installed again with the record's external ID, without registering.
  service.Queue("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "AVAILABLE")}}.dump()));
  auto ready = setup({"--aws-region", "us-west-2"});
  ASSERT_EQ(ready.status, 0) << ready.err;
  EXPECT_NE(ready.out.find("Your account is already provisioned and ready for use.\n"), std::string::npos);
  EXPECT_EQ(ready.out.find("Installing..."), std::string::npos);
  EXPECT_FALSE(roleStack());

  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "FAILED")}}.dump()));
  auto again = setup({"--aws-region", "us-west-2"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(service.RequestsTo("POST", "/account/providers").empty());
  ASSERT_TRUE(roleStack());
}

TEST_F(AwsAccount, SetupRefusesAMissingOrUnknownRegionBeforeCreatingAnything) {
  service.On("GET", "/account/providers", FakeReply::Json("{}"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "The required flag 'aws-region' was not provided\n"},
      {{"--aws-region", "ap-east-1"}, "Error: Invalid region ap-east-1\n"},
      {{"--aws-region", "us-west-2", "--tags", "team=a,"}, "Expected tags as '--tags key1=value1,key2=value2'\n"},
  };
  for (const auto& c : cases) {
    auto r = setup(c.args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The deprecated command reads its region flag as aws setup does.
  auto deprecated = run({"setup-provider", "--region", "me-south-1", "--non-interactive"}, aws());
  EXPECT_EQ(deprecated.status, 1);
  EXPECT_NE(deprecated.err.find("Command \"setup-provider\" is deprecated, Use `aws setup` instead.\n"),
            std::string::npos);
  EXPECT_NE(deprecated.err.find("Error: Invalid region me-south-1\n"), std::string::npos) << deprecated.err;
  EXPECT_TRUE(service.RequestsTo("POST", "/account/providers").empty());
  EXPECT_FALSE(roleStack());
}

TEST_F(AwsAccount, AFailedInstallationShowsTheFailedEventAndTheEvents) {
  testsupport::FakeAws fake;
  const std::string id = "arn:aws:cloudformation:us-west-2:123456789012:stack/corbelix/1";
  fake.On("CreateStack", AwsReply::Xml("<CreateStackResponse><CreateStackResult><StackId>" + id +
                                       "</StackId></CreateStackResult></CreateStackResponse>"));
  auto stacks = [&](const std::string& status) {
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackId>" + id +
                         "</StackId><StackName>corbelix</StackName><StackStatus>" + status +
                         "</StackStatus></member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
  };
  fake.Queue("DescribeStacks", stacks("CREATE_IN_PROGRESS"));
  fake.On("DescribeStacks", stacks("ROLLBACK_IN_PROGRESS"));
  fake.On("DescribeStackEvents",
          AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult><StackEvents>"
                        "<member><LogicalResourceId>corbelix</LogicalResourceId><ResourceStatus>ROLLBACK_IN_PROGRESS"
                        "</ResourceStatus></member>"
                        "<member><LogicalResourceId>Topic</LogicalResourceId><ResourceStatus>CREATE_FAILED"
                        "</ResourceStatus><ResourceStatusReason>no access</ResourceStatusReason></member>"
                        "</StackEvents></DescribeStackEventsResult></DescribeStackEventsResponse>"));
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "PENDING")}}.dump()));
  auto r = setup({"--aws-region", "us-west-2"}, {{"AWS_ENDPOINT_URL_CLOUDFORMATION", fake.Url()}});
  EXPECT_EQ(r.status, 1);
  // One dot for the poll that still saw the stack being created.
  EXPECT_NE(r.out.find("Installing....Please contact "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Failed to provision stack (Stack ID: " + id + ").\nStatus: ROLLBACK_IN_PROGRESS\nReason: \n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("LogicalResourceId: \"Topic\""), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("report has been sent"), std::string::npos);
  EXPECT_EQ(fake.RequestsFor("DescribeStackEvents")[0].Param("StackName"), id);
}

// Polls of the role stack that are throttled through all their attempts
// are outlasted, as the deploy monitor outlasts them: each command ends
// with the status the stack reaches.
TEST_F(AwsAccount, RoleStackPollsOutlastThrottling) {
  const std::string id = "arn:aws:cloudformation:us-west-2:123456789012:stack/corbelix/1";
  auto stacks = [&](const std::string& status) {
    return AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackId>" + id +
                         "</StackId><StackName>corbelix</StackName><StackStatus>" + status +
                         "</StackStatus></member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
  };
  struct Case {
    std::vector<std::string> args;
    const char* provider;
    const char* going;
    const char* done;
    const char* out;
  } cases[] = {
      {{"aws", "setup", "--aws-region", "us-west-2", "--non-interactive"}, "PENDING", "CREATE_IN_PROGRESS",
       "CREATE_COMPLETE", "Installing.... Success\nCorbelix Role install was successful\n"},
      {{"aws", "update-role", "--non-interactive"}, "AVAILABLE", "UPDATE_COMPLETE_CLEANUP_IN_PROGRESS",
       "UPDATE_COMPLETE", "Updating.. Success\n"},
  };
  for (const Case& c : cases) {
    testsupport::FakeAws fake;
    fake.On("CreateStack", AwsReply::Xml("<CreateStackResponse><CreateStackResult><StackId>" + id +
                                         "</StackId></CreateStackResult></CreateStackResponse>"));
    fake.On("UpdateStack", AwsReply::Xml("<UpdateStackResponse><UpdateStackResult><StackId>" + id +
                                         "</StackId></UpdateStackResult></UpdateStackResponse>"));
    // update-role reads the stack before it changes it.
    if (c.args[1] == "update-role") fake.Queue("DescribeStacks", stacks("CREATE_COMPLETE"));
    fake.Queue("DescribeStacks", stacks(c.going));
    // Every attempt of one poll, however many the client makes.
    fake.Throttle("DescribeStacks", aws::RetryOptions{}.maxAttempts);
    fake.On("DescribeStacks", stacks(c.done));
    service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, c.provider)}}.dump()));
    auto r = run(c.args, aws({{"AWS_ENDPOINT_URL_CLOUDFORMATION", fake.Url()}}));
    EXPECT_EQ(r.status, 0) << c.args[1] << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args[1] << "\n" << r.out;
  }
}

TEST_F(AwsAccount, UpdateRoleCarriesTheParametersOverAndSwitchesTheDeployerOn) {
  createRoleStack();
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "AVAILABLE")}}.dump()));
  auto r = run({"aws", "update-role", "--deployments", "enable", "--deployer-policy-arn",
                "arn:aws:iam::aws:policy/New", "--non-interactive"},
               aws());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tAccountId:\t123456789012\n\tPrimaryRegion:\tus-west-2\nUpdating. Success\n"),
            std::string::npos)
      << r.out;
  auto stack = roleStack();
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->StackStatus, "UPDATE_COMPLETE");
  auto p = params(*stack);
  EXPECT_EQ(p["CorbelixExternalId"], "ext-1");
  EXPECT_EQ(p["CreateCorbelixDeployerRole"], "true");
  EXPECT_EQ(p["DeployerPolicyArn"], "arn:aws:iam::aws:policy/New");
  EXPECT_EQ(p["DeployerPolicyName"], "");
  EXPECT_NE(p["TaggingNonce"], "0");
  ASSERT_EQ(stack->Tags.size(), 1u);
  ASSERT_EQ(stack->Outputs.size(), 1u);
  EXPECT_EQ(stack->Outputs[0].OutputValue, "1.2.0");
}

// Switching the deployer role off drops its policy too: both fall back to
// the template's defaults.
TEST_F(AwsAccount, UpdateRoleSwitchesTheDeployerOffWithItsPolicy) {
  createRoleStack(true);
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "AVAILABLE")}}.dump()));
  auto r = run({"aws", "update-role", "--deployments", "disable", "--non-interactive"}, aws());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Updating. Success\n"), std::string::npos) << r.out;
  auto stack = roleStack();
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->StackStatus, "UPDATE_COMPLETE");
  auto p = params(*stack);
  EXPECT_EQ(p["CorbelixExternalId"], "ext-1");
  EXPECT_EQ(p["CreateCorbelixDeployerRole"], "false");
  EXPECT_EQ(p["DeployerPolicyArn"], "");
  EXPECT_EQ(p["DeployerPolicyName"], "");
}

TEST_F(AwsAccount, UpdateRoleRefusals) {
  service.On("GET", "/account/providers", FakeReply::Json("{}"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--deployments", "retain"}, 1, "The valid deployments settings are 'enable' and 'disable'\n"},
      {{"--deployments", "disable", "--deployer-policy-arn", "arn:x"},
       1,
       "No corbelix-deployer policy may be set when the corbelix-deployer is disabled\n"},
      {{}, 1, "AWS account 123456789012 is not linked with Corbelix\n"},
      {{"extra"}, 255, "aws update-role does not take any arguments"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"aws", "update-role", "--non-interactive"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args, aws());
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(AwsAccount, AccountsListsTheLinkedAccountsWithTheirRoleVersion) {
  service.On("GET", "/account/providers",
             FakeReply::Json(json{{"222", provider("222", "AVAILABLE")},
                                  {"111", provider("111", "PENDING", "1.1.0")},
                                  {"default", provider("333", "AVAILABLE")}}
                                 .dump()));
  auto r = run({"aws", "accounts"}, aws());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n--> Linked AWS Accounts: \n"
            "\tAccountID:\t111\n\t\tPrimaryRegion:\tus-west-2\n\t\tStatus:\t\tPENDING\n"
            "\t\tVersion:\t1.1.0 (update to 1.2.0 with 'corbelix aws update-role')\n"
            "\tAccountID:\t222\n\t\tPrimaryRegion:\tus-west-2\n\t\tStatus:\t\tAVAILABLE\n\t\tVersion:\t1.2.0\n");

  // No template at the address: the status is checked.
  auto missing = run({"aws", "accounts"}, aws({{"_CORBELIX_ENV", "stg3"}}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Failed to GET corbelix template http://localhost:" + std::to_string(moto.port()) +
                             "/stg3-corbelix/templates/corbelix.template: HTTP status 404\n"),
            std::string::npos)
      << missing.err;

  auto extra = run({"aws", "accounts", "x"}, aws());
  EXPECT_EQ(extra.status, 255);
  EXPECT_NE(extra.err.find("aws accounts does not take any arguments"), std::string::npos);
}


TEST_F(AwsAccount, UnlinkOfAnAccountThatIsNotLinkedTouchesNothing) {
  testsupport::FakeAws fake;
  service.On("GET", "/account/providers", FakeReply::Json("{}"));
  auto r = run({"aws", "unlink", "--non-interactive"}, aws({{"AWS_ENDPOINT_URL_CLOUDFORMATION", fake.Url()}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("This AWS account is not set up in Corbelix.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fake.Requests().empty());

  auto extra = run({"aws", "unlink", "x"}, aws());
  EXPECT_EQ(extra.status, 255);
  EXPECT_NE(extra.err.find("AWS unlink does not take any arguments"), std::string::npos);
}

TEST_F(AwsAccount, UnlinkDeletesTheRoleStack) {
  createRoleStack();
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "AVAILABLE")}}.dump()));
  auto r = run({"aws", "unlink", "--non-interactive"}, aws());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\tPrimaryRegion:\tus-west-2\n\nExecuting this command will:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--> Deleting Corbelix Role from CloudFormation\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCorbelix Role removed successfully\n"), std::string::npos) << r.out;
  EXPECT_FALSE(roleStack());
  EXPECT_TRUE(service.RequestsTo("DELETE", "/account/providers").empty());
}

TEST_F(AwsAccount, AFailedUnlinkEndsWithStatusOne) {
  testsupport::FakeAws fake;
  fake.On("DeleteStack", AwsReply::Xml("<DeleteStackResponse><ResponseMetadata/></DeleteStackResponse>"));
  fake.On("DescribeStacks",
          AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackId>arn:aws:"
                        "cloudformation:us-west-2:123456789012:stack/corbelix/1</StackId><StackName>corbelix"
                        "</StackName><StackStatus>DELETE_FAILED</StackStatus></member></Stacks>"
                        "</DescribeStacksResult></DescribeStacksResponse>"));
  fake.On("DescribeStackEvents", AwsReply::Xml("<DescribeStackEventsResponse><DescribeStackEventsResult>"
                                               "<StackEvents/></DescribeStackEventsResult>"
                                               "</DescribeStackEventsResponse>"));
  fake.On("DescribeStackResources", AwsReply::Xml("<DescribeStackResourcesResponse><DescribeStackResourcesResult>"
                                                  "<StackResources/></DescribeStackResourcesResult>"
                                                  "</DescribeStackResourcesResponse>"));
  service.On("GET", "/account/providers", FakeReply::Json(json{{kAccount, provider(kAccount, "AVAILABLE")}}.dump()));
  auto r = run({"aws", "unlink", "--non-interactive"}, aws({{"AWS_ENDPOINT_URL_CLOUDFORMATION", fake.Url()}}));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("removed successfully"), std::string::npos) << r.out;
  ASSERT_EQ(fake.RequestsFor("DeleteStack").size(), 1u);
  EXPECT_EQ(fake.RequestsFor("DeleteStack")[0].Param("StackName"), "corbelix");
}

}  // namespace
