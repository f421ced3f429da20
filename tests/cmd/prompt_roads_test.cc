// Every prompt of the program, run through the built binary with no
// terminal and without --non-interactive: each ends with status 1 and the
// line naming what it asked for and what supplies it. The prompts come from
// the program itself (each prompt call declares its need), so a prompt added
// without a case here fails the test. An interrupted prompt stays silent.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_service.h"
#include "platform/prompt.h"
#include "pty_runner.h"

namespace {

using testsupport::AwsReply;
using testsupport::EnvOverrides;
using testsupport::FakeReply;

// One way to reach a prompt: the arguments, what the run sees, and what the
// peers answer before it.
struct Road {
  std::vector<std::string> args;
  EnvOverrides env;
  std::map<std::string, std::string> files;  // below the working directory
  std::function<void(testsupport::FakeService&, testsupport::FakeAws&)> serve;
  std::map<std::string, std::string> homeFiles;
};

const char* const kGitConnected =
    R"({"name":"app","id":1,"owner":"org1","link":"https://github.com/acme/app"})";

const char* const kMfaProfile =
    "[profile mfa]\nrole_arn = arn:aws:iam::123456789012:role/deployer\nsource_profile = base\n"
    "mfa_serial = arn:aws:iam::123456789012:mfa/tester\n";

void noEnvironments(testsupport::FakeService& s, testsupport::FakeAws&) {
  s.On("GET", "/environments", FakeReply::Json("[]"));
}

// Keyed by what each prompt asks for.
std::map<std::string, Road> roads() {
  const EnvOverrides noAwsKeys{{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}};
  const EnvOverrides signedOut{{"CORBELIX_KEY", std::nullopt}, {"CORBELIX_SECRET", std::nullopt}};
  const EnvOverrides projectKeys{{"CORBELIX_ACCESS_KEY_ID", "AKIDPROJECT"},
                                 {"CORBELIX_SECRET_ACCESS_KEY", "project-secret"}};
  return {
      {"whether to delete the stack", {{"delete", "-n", "app"}}},
      {"whether to delete the environment", {{"env", "delete", "-e", "dev"}}},
      {"for the region of the new environment", {{"env", "create", "-e", "dev", "--aws-account-id", "123456789012"}}},
      {"whether to delete the secret", {{"env", "secrets", "delete", "-e", "dev", "--secret-name", "s"}}},
      {"for the edited environment parameters", {{"env", "parameters", "edit", "-e", "dev"}}},
      {"whether to undeploy the stack", {{"undeploy", "-n", "app", "-e", "prod"}, projectKeys}},
      {"whether to unlink Corbelix from the AWS account",
       {{"aws", "unlink"},
        projectKeys,
        {},
        [](testsupport::FakeService& s, testsupport::FakeAws&) {
          s.On("GET", "/account/providers",
               FakeReply::Json(R"({"123456789012":{"type":"aws","accountId":"123456789012","region":"us-west-2",
                                   "status":"AVAILABLE","version":"1.2.0"}})"));
        }}},
      {"for the region in which to install Corbelix", {{"aws", "setup"}, projectKeys}},
      {"to confirm the role install", {{"aws", "setup", "--region", "us-east-2"}, projectKeys}},
      {"to confirm the role update", {{"aws", "update-role", "--deployments", "enable"}, projectKeys}},
      {"for the Corbelix login email address", {{"login"}, signedOut}},
      {"for the Corbelix password", {{"login", "--email", "alice@example.com"}, signedOut}},
      {"whether to overwrite the stored credentials",
       {{"login", "--email", "alice@example.com", "--password", "pw"},
        signedOut,
        {},
        nullptr,
        {{".corbelix.toml", "[corbelix]\nkey = \"OLD\"\nsecret = \"old\"\n"}}}},
      {"for the Git provider username", {{"gitproviders", "setup", "-p", "Corp Git"}}},
      {"for the access token", {{"gitproviders", "setup", "-p", "Corp Git", "--username", "u"}}},
      {"for the GitHub organization of the new repository", {{"create", "-n", "app", "-p", "github"}}},
      {"for the GitLab group of the new repository", {{"create", "-n", "app", "-p", "gitlab"}}},
      {"for the Bitbucket owner of the new repository", {{"create", "-n", "app", "-p", "bitbucket"}}},
      {"for the AWS account of the CodeCommit repository", {{"create", "-n", "app", "-p", "codecommit"}}},
      {"for the AWS region of the new repository",
       {{"create", "-n", "app", "-p", "codecommit", "--codecommit-account", "123456789012"}}},
      {"whether to authorize Corbelix for the Git provider",
       {{"create", "-n", "app", "-p", "github", "--github-org", "acme"},
        {},
        {},
        [](testsupport::FakeService& s, testsupport::FakeAws&) {
          s.On("POST", "/stacks", FakeReply::Json(R"({"message":"GIT_NO_TOKEN"})", 400));
        }}},
      {"for the AWS account of the repository",
       {{"repository", "-n", "app", "--git-url", "https://git-codecommit.us-east-1.amazonaws.com/v1/repos/app"}}},
      {"for the stack name", {{"deploy"}}},
      {"whether to create a new environment", {{"deploy", "-n", "app"}, projectKeys}},
      {"for the environment name", {{"deploy", "-n", "app"}, projectKeys, {}, noEnvironments}},
      {"for the Git reference",
       {{"deploy", "-n", "app", "-e", "prod", "--strategy", "legacy"},
        projectKeys,
        {},
        [](testsupport::FakeService& s, testsupport::FakeAws&) {
          s.On("GET", "/stacks/org1/app", FakeReply::Json(kGitConnected));
          s.On("GET", "/stacks/org1/app/branches", FakeReply::Json(R"({"branches":[],"defaultBranch":"main"})"));
        }}},
      {"whether to use the AWS credentials in the environment",
       {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local"}}},
      {"for the AWS profile",
       {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local"},
        noAwsKeys,
        {},
        nullptr,
        {{".aws/config", "[profile team]\nregion = us-east-1\n"}}}},
      {"for the AWS access keys", {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local"}, noAwsKeys}},
      {"for the MFA token code of the role profile",
       {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--aws-profile", "mfa"},
        noAwsKeys,
        {},
        nullptr,
        {{".aws/config", kMfaProfile},
         {".aws/credentials", "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n"}}}},
      {"whether to overwrite the existing file", {{"init"}, {}, {{"template.yaml", "Resources: {}\n"}}}},
      {"for the stack name of the new project", {{"init"}}},
  };
}

class PromptRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/settings/user", FakeReply::Json(R"({"user":{"org":"org1","hasLinkedAws":true}})"));
    service.On("GET", "/settings/org",
               FakeReply::Json(R"({"Org":{"ID":"org1","PrivateGitProviders":{
                   "k1":{"Name":"corp-1","DisplayName":"Corp Git","Type":"gitlab","Url":"//git.corp.example/"}}}})"));
    service.On("GET", "/account/providers", FakeReply::Json("{}"));
    service.On("GET", "/git/corp-1/oauth", FakeReply::Json(R"({"authType":"PersonalAccessToken"})"));
    service.On("GET", "/environments",
               FakeReply::Json(R"([{"name":"prod","region":"us-east-1","accountId":"123456789012"}])"));
    service.On("GET", "/environments/org1/prod",
               FakeReply::Json(R"({"name":"prod","region":"us-east-1","accountId":"123456789012"})"));
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","id":1,"owner":"org1"})"));
    service.On("GET", "/stacks/org1/app/environments/prod/deployments",
               FakeReply::Json(R"({"cloudFormationStackName":"app-prod","deployments":[{"id":3}]})"));
    aws.ServeAccount("123456789012", "team");
    aws.On("DescribeStacks",
           AwsReply::Xml("<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>app-prod"
                         "</StackName><StackId>arn:aws:cloudformation:us-east-1:123456789012:stack/app-prod/1"
                         "</StackId><StackStatus>CREATE_COMPLETE</StackStatus><CreationTime>2024-01-01T00:00:00Z"
                         "</CreationTime></member></Stacks></DescribeStacksResult></DescribeStacksResponse>"));
  }

  EnvOverrides env(const EnvOverrides& extra) const {
    EnvOverrides e{{"_CORBELIX_API_BASE", service.BaseUrl()},
                   {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                   {"CORBELIX_KEY", "key1"},
                   {"CORBELIX_SECRET", "secret1"},
                   {"CORBELIX_ORG_ID", "org1"},
                   {"AWS_ENDPOINT_URL", aws.Url()},
                   {"AWS_ACCESS_KEY_ID", "AKIDENV"},
                   {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                   {"AWS_PROFILE", std::nullopt},
                   {"AWS_REGION", std::nullopt},
                   {"EDITOR", std::nullopt},
                   {"VISUAL", std::nullopt}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  testsupport::FakeService service;
  testsupport::FakeAws aws;
};

TEST_F(PromptRoads, EveryPromptWithoutATerminalNamesItsNeedAndEndsWithStatus1) {
  const std::vector<const platform::PromptNeed*> needs = platform::DeclaredPromptNeeds();
  ASSERT_FALSE(needs.empty());
  const std::map<std::string, Road> table = roads();
  std::set<std::string> declared;
  for (const platform::PromptNeed* need : needs) {
    // One need for each question, so that the line says which one stopped.
    EXPECT_TRUE(declared.insert(need->what).second) << "two prompts ask " << need->what;
    if (need->after) {
      // Reached only once an earlier prompt was answered on a terminal: the
      // earlier one's run covers it.
      EXPECT_TRUE(table.count(need->after->what)) << need->what << " follows " << need->after->what;
      EXPECT_FALSE(table.count(need->what)) << need->what;
      continue;
    }
    auto road = table.find(need->what);
    if (road == table.end()) {
      ADD_FAILURE() << "no road reaches the prompt " << need->what;
      continue;
    }
    const Road& r = road->second;
    testsupport::TempDir home, work;
    for (const auto& [path, text] : r.homeFiles) home.Write(path, text, 0600);
    for (const auto& [path, text] : r.files) work.Write(path, text);
    service.ClearRequests();
    if (r.serve) r.serve(service, aws);
    testsupport::RunOptions o;
    o.args = r.args;
    o.env = env(r.env);
    o.home = home.path();
    o.cwd = work.path();
    o.stdinNull = true;
    auto result = testsupport::Run(o);
    std::string line = std::string("Error: cannot ask ") + need->what + ": standard input is not a terminal; use " +
                       need->supply + "\n";
    EXPECT_EQ(result.status, 1) << need->what << "\n" << result.out << result.err;
    EXPECT_NE(result.err.find(line), std::string::npos) << need->what << "\n" << result.out << result.err;
    SetUp();  // the standing replies, for the next road
  }
  for (const auto& [what, road] : table)
    EXPECT_TRUE(declared.count(what)) << "the table names a prompt the program no longer has: " << what;
}

// The MFA code of a role profile comes from the terminal alone: a payload
// on standard input is not read as the code, and a non-interactive run does
// not wait on a pipe that never sends.
TEST_F(PromptRoads, TheMfaCodeIsNeverReadFromStandardInput) {
  testsupport::TempDir home;
  home.Write(".aws/config", kMfaProfile);
  home.Write(".aws/credentials", "[base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = base-secret\n");
  const std::string need = "Error: cannot ask for the MFA token code of the role profile: ";
  const std::string supply = "; use a profile without mfa_serial, or cached role credentials\n";
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string reason;
  } cases[] = {
      {{"invoke", "-n", "app", "-e", "prod", "--stdin", "--function-name", "Fn"}, "123456\n{\"k\":1}",
       "standard input is not a terminal"},
      {{"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive"}, "",
       "the run is non-interactive"},
  };
  for (const Case& c : cases) {
    testsupport::RunOptions o;
    o.args = c.args;
    o.args.insert(o.args.end(), {"--aws-profile", "mfa"});
    o.env = env({{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}});
    o.home = home.path();
    o.stdinText = c.stdinText;
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(need + c.reason + supply), std::string::npos) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_TRUE(aws.RequestsFor("AssumeRole").empty());
  }
}

TEST_F(PromptRoads, AnInterruptedPromptStaysSilent) {
  testsupport::TempDir home;
  testsupport::PtyOptions o;
  o.args = {"login"};
  o.env = env({{"CORBELIX_KEY", std::nullopt}, {"CORBELIX_SECRET", std::nullopt}});
  o.home = home.path();
  o.steps = {{"Corbelix login email address:", "\x03"}};
  auto r = testsupport::RunOnPty(o);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.output.find("cannot ask"), std::string::npos) << r.output;
}

}  // namespace
