// The interactive setup of corbelix deploy: the name checks, and whole runs
// on a pseudo-terminal against the fake service and moto (signatures
// checked, an allow-all IAM user) that go on into the deploy flow.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "aws/cloudformation.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "cmd/deploy_setup.h"
#include "fake_sam.h"
#include "fake_service.h"
#include "moto_server.h"
#include "moto_user.h"
#include "pty_runner.h"
#include "scoped_env.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;
using testsupport::PtyStep;

// Each row pairs an answer with the exact message it must give, and nullopt means the name is
// accepted. Rows that break two rules at once fix the order of the checks, so reordering them in
// the validator shows up here.
TEST(DeploySetupNames, StackNames) {
  struct Case {
    std::string answer;
    std::optional<std::string> problem;
  };
  const std::string alnum = "Stack name can only consist of alpha-numeric characters and '-'";
  const std::vector<Case> cases = {
      {"", "Stack name must be at least 1 character long"},
      {"a", std::nullopt},
      {"my-App-2", std::nullopt},
      {std::string(100, 'a'), std::nullopt},
      {std::string(101, 'a'), "Stack name cannot be over 100 characters"},
      // Bytes count, not characters: 51 characters, 101 bytes.
      {"a" + [] { std::string s; for (int i = 0; i < 50; ++i) s += "\xc3\xa9"; return s; }(),
       "Stack name cannot be over 100 characters"},
      // Length comes before the leading character.
      {std::string(101, '1'), "Stack name cannot be over 100 characters"},
      {"1app", "Stack name must start with a letter"},
      {"-app", "Stack name must start with a letter"},
      {"\xc3\xa9t\xc3\xa9", "Stack name must start with a letter"},
      {"my_app", alnum},
      {"my app", alnum},
      {"my.app", alnum},
      {"app\xc3\xa9", alnum},
      {"app\n", alnum},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all failing rows. The quotes
  // keep the empty answer and the one ending in a newline visible in the message.
  for (const auto& c : cases) EXPECT_EQ(cmd::validateStackName(c.answer), c.problem) << "'" << c.answer << "'";
}

// The rules differ from those for stack names in two ways: the limit is 40 instead of 100, and '_'
// and '.' are allowed after the first letter, so dev_1.a-b passes here while my_app fails above.
TEST(DeploySetupNames, EnvironmentNames) {
  struct Case {
    std::string answer;
    std::optional<std::string> problem;
  };
  const std::string chars =
      "Environment name may only consist of alpha-numeric characters and '-', '_', '.' characters";
  // Length is again counted in bytes: "e" plus 20 two-byte letters is 21 characters but 1 + 20 * 2
  // = 41 bytes, one over the limit. A short name with the same letter, such as the last row, fails
  // on its characters instead.
  const std::vector<Case> cases = {
      {"", "Environment name must be at least 1 character long"},
      {"p", std::nullopt},
      {"dev_1.a-b", std::nullopt},
      {std::string(40, 'e'), std::nullopt},
      {std::string(41, 'e'), "Environment name cannot be over 40 characters"},
      {"e" + [] { std::string s; for (int i = 0; i < 20; ++i) s += "\xc3\xa9"; return s; }(),
       "Environment name cannot be over 40 characters"},
      {"1prod", "Environment name must start with a letter"},
      {"_prod", "Environment name must start with a letter"},
      {".prod", "Environment name must start with a letter"},
      {"prod env", chars},
      {"prod/x", chars},
      {"prod\xc3\xa9", chars},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::validateEnvName(c.answer), c.problem) << "'" << c.answer << "'";
}

// The match is exact and case-sensitive: neither a different case nor a prefix of a listed name
// counts, and an empty list contains nothing. Only Name is filled in, so the result must not
// depend on the other fields.
TEST(DeploySetupNames, EnvironmentsMatchByTheWholeName) {
  std::vector<corbelixApi::Environment> list(2);
  list[0].Name = "dev";
  list[1].Name = "prod";
  EXPECT_TRUE(cmd::checkEnvExists("prod", list));
  EXPECT_FALSE(cmd::checkEnvExists("Prod", list));
  EXPECT_FALSE(cmd::checkEnvExists("pro", list));
  EXPECT_FALSE(cmd::checkEnvExists("prod", {}));
}

// The same number is written out inside the JSON replies and expected output below, so a change
// here has to be made there too. As a plain pointer it needs wrapping in std::string before "\r"
// can be appended.
const char* const kAccount = "123456789012";  // moto's

// What the terminal showed, without colours, cursor moves and carriage
// returns.
std::string plain(std::string text) {
  // Matches an escape byte, '[', any digits, ';' or '?', and one closing letter: "\x1b[36m" and
  // "\x1b[0m" both vanish. Being static, the pattern is compiled once for all calls.
  static const re2::RE2 csi("\x1b\\[[0-9;?]*[A-Za-z]");
  re2::RE2::GlobalReplace(&text, csi, "");
  std::string out;
  // Nothing is replayed as a terminal would do it: text that was later drawn over stays in the
  // result, in the order it was written. Tests can therefore look for an earlier state of a menu
  // or prompt.
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// Each test gets a fresh fixture, so requests and stacks do not carry over. A test first sets its
// replies with linked() and, if the run goes as far as preparing, servePrepare(), then calls
// deploy(), and last compares the output, the requests the fake service saw and the stacks in
// moto.
class DeploySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five unsigned requests: the role template's bucket and object, and
    // the three that make the IAM user; every later one is checked.
    moto = std::make_unique<testsupport::MotoServer>(5);
    // The bucket has to exist before an object can be put into it. A failed ASSERT in SetUp also
    // keeps the test body from running against a half-built server.
    ASSERT_TRUE(moto->Put("/prod-corbelix", "", "text/plain"));
    // A single topic is enough to give the role stack something to create. The parameter has to be
    // declared, because CloudFormation refuses a value for a parameter that the template does not
    // have.
    json role = {{"AWSTemplateFormatVersion", "2010-09-09"},
                 {"Parameters", {{"CorbelixExternalId", {{"Type", "String"}}}}},
                 {"Resources", {{"Topic", {{"Type", "AWS::SNS::Topic"}}}}}};
    ASSERT_TRUE(moto->Put("/prod-corbelix/templates/corbelix.template", role.dump(), "application/json",
                          {{"x-amz-acl", "public-read"}}));
    // CreateAllowAllUser takes no address, so the endpoint variable must be set in this process
    // before the call. The deploy run gets its own copy through its options.
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto->url());
    user = testsupport::CreateAllowAllUser();
    ASSERT_EQ(user.error, "");

    service.SetLatestVersion("5.1.11");
    // Only dev is listed, so a new environment called prod has to be created while one called dev
    // already exists. A test that wants both in the list registers this route again.
    service.On("GET", "/environments",
               FakeReply::Json(R"([{"name":"dev","region":"us-west-2","accountId":"123456789012"}])"));
    // This fixed reply is there from the start, although the list above lacks prod. Its region
    // must stay the one where changeSet() creates its change set.
    service.On("GET", "/environments/org1/prod",
               FakeReply::Json(R"({"name":"prod","region":"us-east-1","accountId":"123456789012"})"));
    service.On("POST", "/environments", FakeReply::Json("{}"));
    // Because app is found, the runs that use it skip creating a stack. The link makes it
    // Git-backed, which the remote runs build on.
    service.On("GET", "/stacks/org1/app",
               FakeReply::Json(R"({"name":"app","id":1,"owner":"org1","link":"https://github.com/acme/app"})"));
    service.On("GET", "/stacks/org1/app/branches",
               FakeReply::Json(R"({"branches":[{"name":"main","reference":"abc"}],"defaultBranch":"main"})"));
  }

  // SetUp registers no reply for the user's settings, so each test calls this before deploy().
  // With true the setup asks about environments and an account ID; with false it goes through
  // linking an account.
  void linked(bool hasLinkedAws) {
    service.On("GET", "/settings/user",
               FakeReply::Json(json{{"user", {{"org", "org1"}, {"hasLinkedAws", hasLinkedAws}}}}.dump()));
  }

  // A remote prepare of app into prod that ends with the change set.
  void servePrepare(const std::string& changeSet) {
    // The request is answered as queued, while the deployments route below already reports the
    // same id 7 as complete, so the run has no intermediate state to wait through. The two ids
    // must agree.
    service.On("POST", "/stacks/org1/app/prepare", FakeReply::Json(R"({"id":7,"status":"queued"})"));
    // The stack name has to match the one in changeSet(), since the tests afterwards look up
    // app-prod-cf to see whether the change set was carried out.
    json reply = {{"cloudFormationStackName", "app-prod-cf"},
                  {"deployments", json::array()},
                  {"prepared", {{"id", 7}, {"status", "complete"}, {"changeSet", changeSet}}}};
    service.On("GET", "/stacks/org1/app/environments/prod/deployments", FakeReply::Json(reply.dump()));
  }

  // Signs with the user made in SetUp, because moto checks signatures by the time this is used. No
  // endpoint is passed, so callers set AWS_ENDPOINT_URL first, as changeSet() and stack() do.
  aws::CloudFormation cf(const std::string& region) {
    return aws::CloudFormation(aws::NewStaticSession(user.keyId, user.secret, "", region));
  }

  // A change set that creates app-prod-cf in moto.
  std::string changeSet() {
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto->url());
    aws::CreateChangeSetInput in;
    in.StackName = "app-prod-cf";
    in.ChangeSetName = "corbelix-7";
    // A change set of type CREATE is for a stack that does not exist yet and builds nothing until
    // it is executed. That is why CREATE_COMPLETE at the end of a test shows that the deploy run
    // executed it.
    in.ChangeSetType = "CREATE";
    in.TemplateBody = R"({"Resources":{"Topic":{"Type":"AWS::SNS::Topic"}}})";
    auto made = cf("us-east-1").CreateChangeSet(in);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // an empty id goes back to the caller.
    EXPECT_TRUE(made.ok()) << made.error().message;
    return made.ok() ? made->Id : "";
  }

  std::optional<aws::Stack> stack(const std::string& name, const std::string& region) {
    testsupport::ScopedEnv e;
    e.Set("AWS_ENDPOINT_URL", moto->url());
    auto r = cf(region).DescribeStacks({name, ""});
    // CloudFormation answers an unknown stack name with an error instead of an empty list, so a
    // failed call has to count as no stack, just like an empty result.
    if (!r || r->Stacks.empty()) return std::nullopt;
    return r->Stacks.front();
  }

  // Runs deploy with the given flags. Each step pairs the text to wait for with the keys to send,
  // where "\r" is the Enter key. The flags decide which prompts appear, so flags and steps have to
  // be changed together.
  testsupport::PtyResult deploy(std::vector<std::string> flags, std::vector<PtyStep> steps, const std::string& cwd = "") {
    testsupport::PtyOptions o;
    o.args = {"deploy"};
    o.args.insert(o.args.end(), flags.begin(), flags.end());
    // Both service addresses lead to the fake service and both AWS endpoints to the same moto
    // port. The access key is the created user's, without which moto would refuse the signed
    // calls.
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"CORBELIX_KEY", "key1"},
             {"CORBELIX_SECRET", "secret1"},
             {"CORBELIX_ORG_ID", "org1"},
             {"AWS_ENDPOINT_URL", moto->url()},
             {"AWS_ENDPOINT_URL_S3", "http://localhost:" + std::to_string(moto->port())},
             {"CORBELIX_ACCESS_KEY_ID", user.keyId},
             {"CORBELIX_SECRET_ACCESS_KEY", user.secret},
             {"AWS_PROFILE", std::nullopt},
             {"AWS_REGION", std::nullopt},
             {"PATH", sam.PathWith(std::getenv("PATH"))},
             {"FAKE_SAM_RECORD_DIR", std::nullopt}};
    o.home = home.path();
    o.cwd = cwd;
    o.steps = std::move(steps);
    o.timeoutSeconds = 60;
    return testsupport::RunOnPty(o);
  }

  // Bodies are compared as parsed JSON, so key order and spacing do not matter. Comparing the
  // whole vector also checks how many requests were sent; a body that is not JSON throws and fails
  // the test.
  std::vector<json> bodies(const std::string& method, const std::string& path) const {
    std::vector<json> out;
    for (const auto& r : service.RequestsTo(method, path)) out.push_back(json::parse(r.body));
    return out;
  }

  // Gives "METHOD target" lines in the order of the requests, for checking the sequence and that
  // nothing else was asked.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : service.ServiceRequests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // A pointer because the server is started in SetUp with its count of unsigned requests, whereas
  // the members below are built along with the fixture.
  std::unique_ptr<testsupport::MotoServer> moto;
  testsupport::MotoUser user;
  testsupport::FakeService service;
  testsupport::FakeSam sam;
  testsupport::TempDir home;
};

// With neither name, environment nor reference given as flags, the run has to ask for all of them.
// Two answers are wrong on purpose, to show that a refused reply is asked for again and does not
// end the run.
TEST_F(DeploySetup, ALinkedUserCreatesANewEnvironmentAndDeploysRemotely) {
  linked(true);
  // The change set is created in moto first, so that the id served to the run names one that can
  // really be executed.
  servePrepare(changeSet());
  // After a wrong answer the next step waits for the error text, not the prompt, so the good
  // answer is not sent before the refusal has been shown.
  auto r = deploy({"--strategy", "legacy"},
                  {{"Stack Name:", "app\r"},
                   {"Would you like to create a new environment for this deployment? (y/N)", "y\r"},
                   {"Environment Name:", "9prod\r"},
                   {"X Sorry, your reply was invalid: Environment name must start with a letter", "prod\r"},
                   {"Region:", "us-east-1\r"},
                   {"AWS Account ID:", "\r"},
                   {"X Sorry, your reply was invalid: Value is required", std::string(kAccount) + "\r"},
                   {"Git reference: (main)", "\r"}});
  std::string out = plain(r.output);
  // Checked before the status, so a run that stuck at a prompt is reported as such, with
  // everything it had printed.
  ASSERT_TRUE(r.stepsDone) << out;
  ASSERT_EQ(r.status, 0) << out;
  EXPECT_NE(out.find("? Stack Name: app\n"), std::string::npos) << out;  // no suggestion without local
  // Step lines in cyan, after an empty line.
  EXPECT_NE(r.output.find("\r\n\x1b[36mStep 1 - Getting AWS account credentials\r\n\x1b[0m"), std::string::npos)
      << r.output;
  EXPECT_NE(out.find("\nStarting deployment using the legacy deployment strategy\n"
                     "\nStep 1 - Getting AWS account credentials\n? Would you like"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nPlease enter a name and region to deploy into a new environment\n? Environment Name:"),
            std::string::npos)
      << out;
  // One long string instead of several short ones also proves the order of the steps and that
  // nothing is printed between them.
  EXPECT_NE(out.find("\nStep 2 - Creating an environment 'prod' in account '123456789012', region 'us-east-1'...\n"
                     "Success.\n"
                     "\nStep 3 - Stack 'app' already exists, continuing deploy\n"
                     "\nStep 4 - Deploying stack 'app' using environment 'prod' via 'legacy' deployment strategy\n"
                     "A Git reference or SHA is required for deployment strategies other than 'local'.\n"
                     "? Git reference: (main) \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\tGit Reference:   main\n\tEnvironment:     prod\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nStack was successfully deployed\n"), std::string::npos) << out;

  // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
  // this is a vector holding one object, not nested arrays.
  EXPECT_EQ(bodies("POST", "/environments"),
            (std::vector<json>{{{"name", "prod"}, {"region", "us-east-1"}, {"accountId", kAccount}}}));
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks").empty());
  // The legacy strategy travels as the string "true", not as a boolean, and the comparison tells
  // the two apart.
  EXPECT_EQ(bodies("POST", "/stacks/org1/app/prepare"),
            (std::vector<json>{{{"environment", "prod"}, {"reference", "main"}, {"useLegacyBuild", "true"}}}));
  auto deployed = stack("app-prod-cf", "us-east-1");
  ASSERT_TRUE(deployed);
  EXPECT_EQ(deployed->StackStatus, "CREATE_COMPLETE");
}

// Covers the other answer to the first question: the environment is picked from a menu, the stack
// does not exist yet, and its name is suggested from the project directory.
TEST_F(DeploySetup, ALinkedUserPicksAnExistingEnvironmentForANewStack) {
  linked(true);
  // The new stack is not there at the check; afterwards the local road
  // reads its settings, whose SAM CLI version the local sam lacks: the run
  // stops there, before any build.
  service.Queue("GET", "/stacks/org1/my-app-v2", FakeReply::Text("not found", 404));
  service.On("GET", "/stacks/org1/my-app-v2",
             FakeReply::Json(R"({"name":"my-app-v2","id":9,"owner":"org1","codebuildSamCliVersion":"9.9.9"})"));
  service.On("POST", "/stacks", FakeReply::Json(R"({"stackInfo":{"name":"my-app-v2","id":9,"owner":"org1"}})"));
  // Replaces the list from SetUp. The order matters, because the test moves down one entry from
  // dev to reach prod.
  service.On("GET", "/environments",
             FakeReply::Json(R"([{"name":"dev","region":"us-west-2","accountId":"123456789012"},
                                 {"name":"prod","region":"us-east-1","accountId":"123456789012"}])"));
  // The space and the dot are not allowed in stack names. The suggestion has both turned into '-',
  // so "my app.v2" is offered as my-app-v2, and a plain Enter accepts it.
  std::string project = home.path() + "/my app.v2";
  home.Write("my app.v2/template.yaml", "Resources: {}\n");

  // An empty reply to a (y/N) question means no, which leads to the menu. "\x1b[B" is the down
  // arrow key, and the Enter after it takes the entry reached.
  auto r = deploy({"--strategy", "local"},
                  {{"Stack Name: (my-app-v2)", "\r"},
                   {"Would you like to create a new environment for this deployment? (y/N)", "\r"},
                   {"Choose an existing environment:", "\x1b[B\r"}},
                  project);
  std::string out = plain(r.output);
  ASSERT_TRUE(r.stepsDone) << out;
  // Status 1 is the expected end here, because the version check stops the run after the setup has
  // done its work.
  EXPECT_EQ(r.status, 1) << out;
  // The menu as first drawn, with the mark on dev; the choice after the arrow key is checked next.
  EXPECT_NE(out.find("> dev\n  prod\n"), std::string::npos) << out;
  EXPECT_NE(out.find("? Choose an existing environment: prod\n"
                     "\nStep 2 - Using environment 'prod'\n"
                     "\nStep 3 - Creating stack 'my-app-v2'\n"
                     "Success.\n\tID:    9\n\tName:  my-app-v2\n\tOwner: org1\n"
                     "\tGit Clone Url: n/a - Not backed by a Git repository\n"
                     "\tTemplate Path: n/a - Not backed by a Git repository\n"
                     "\nStep 4 - Deploying stack 'my-app-v2' using environment 'prod' via 'local' deployment strategy\n"
                     "Error: The stack settings require SAM CLI version 9.9.9 for deployment, but the local SAM "
                     "version is v1.53.0\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Git reference"), std::string::npos) << out;
  EXPECT_EQ(bodies("POST", "/stacks"), (std::vector<json>{{{"clone", true}, {"name", "my-app-v2"}}}));
  // The setup's requests, then the local road's: the environment of the
  // clean-up check and the stack's settings.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /settings/user", "GET /environments", "GET /stacks/org1/my-app-v2",
                                               "POST /stacks", "GET /environments/org1/prod",
                                               "GET /stacks/org1/my-app-v2"}));
}

// The user asks for a new environment but types dev, which the list from SetUp already has. The
// setup should go on with it instead of sending a create request.
TEST_F(DeploySetup, ANewEnvironmentOfAnExistingNameIsNotCreatedAgain) {
  linked(true);
  // The local strategy wins over the stack's Git link. The stack's settings
  // stop the local road at the SAM CLI version check.
  service.On("GET", "/stacks/org1/app",
             FakeReply::Json(R"({"name":"app","id":1,"owner":"org1","link":"https://github.com/acme/app",
                                 "codebuildSamCliVersion":"9.9.9"})"));
  // SetUp answers only for prod by name, so the environment used here needs a reply of its own.
  service.On("GET", "/environments/org1/dev",
             FakeReply::Json(R"({"name":"dev","region":"us-west-2","accountId":"123456789012"})"));
  auto r = deploy({"-n", "app", "--strategy", "local"},
                  {{"Would you like to create a new environment for this deployment? (y/N)", "y\r"},
                   {"Environment Name:", "dev\r"},
                   {"Region:", "\r"},
                   {"AWS Account ID:", std::string(kAccount) + "\r"}});
  std::string out = plain(r.output);
  ASSERT_TRUE(r.stepsDone) << out;
  EXPECT_EQ(r.status, 1) << out;
  EXPECT_NE(out.find("\nStarting deployment using the local deployment strategy\n"), std::string::npos) << out;
  // Step 3 follows the Step 2 line directly, without the "Success." that a real creation prints in
  // between.
  EXPECT_NE(out.find("? Region: us-west-2\n"
                     "? AWS Account ID: 123456789012\n"
                     "\nStep 2 - Creating an environment 'dev' in account '123456789012', region 'us-west-2'...\n"
                     "\nStep 3 - Stack 'app' already exists, continuing deploy\n"
                     "\nStep 4 - Deploying stack 'app' using environment 'dev' via 'local' deployment strategy\n"
                     "Error: The stack settings require SAM CLI version 9.9.9"),
            std::string::npos)
      << out;
  EXPECT_TRUE(service.RequestsTo("POST", "/environments").empty());
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks").empty());
}

// The longest road: linking installs the role stack in moto, then the environment is created and
// app is deployed. Two regions are in play, us-east-1 for the environment and us-west-2 for the
// role.
TEST_F(DeploySetup, AUserWithoutALinkedAccountLinksItAndDeploys) {
  linked(false);
  // An empty object means that no account is known yet, so the link has to register one. The POST
  // reply then gives it as PENDING, and the role install follows.
  service.On("GET", "/account/providers", FakeReply::Json("{}"));
  service.On("POST", "/account/providers",
             FakeReply::Json(json{{"type", "aws"}, {"accountId", kAccount}, {"externalId", "ext-1"},
                                  {"region", "us-west-2"}, {"status", "PENDING"}}
                                 .dump()));
  servePrepare(changeSet());
  // No confirmation and no account ID: the account comes from the link.
  auto r = deploy({"-n", "app", "-r", "main", "--strategy", "legacy"},
                  {{"Environment Name:", "prod\r"},
                   {"Region:", "us-east-1\r"},
                   {"Select a region in which to install Corbelix:", "\r"},
                   {"? Confirm (Y/n)", "\r"}});
  std::string out = plain(r.output);
  ASSERT_TRUE(r.stepsDone) << out;
  ASSERT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("Would you like to create"), std::string::npos) << out;
  EXPECT_EQ(out.find("AWS Account ID:"), std::string::npos) << out;
  EXPECT_NE(out.find("? Region: us-east-1\n"
                     "\nNo existing AWS account found. Linking your AWS account with Corbelix\n"
                     "This command performs the steps to link an AWS account to Corbelix.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Corbelix Role install was successful\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nStep 2 - Creating an environment 'prod' in account '123456789012', region 'us-east-1'...\n"
                     "Success.\n\nStep 3 - Stack 'app' already exists, continuing deploy\n"),
            std::string::npos)
      << out;
  // The lower-case r matters: the summary before deploying prints "Git Reference:" with a capital,
  // which must not count as the prompt that -r makes needless.
  EXPECT_EQ(out.find("Git reference:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nStack was successfully deployed\n"), std::string::npos) << out;

  EXPECT_EQ(bodies("POST", "/account/providers"),
            (std::vector<json>{{{"type", "aws"}, {"accountId", kAccount}, {"region", "us-west-2"}}}));
  // The role stack is looked up in the region accepted with Enter at the install prompt, not in
  // the environment's region.
  auto role = stack("corbelix", "us-west-2");
  ASSERT_TRUE(role);
  EXPECT_EQ(role->StackStatus, "CREATE_COMPLETE");
  EXPECT_EQ(bodies("POST", "/environments"),
            (std::vector<json>{{{"name", "prod"}, {"region", "us-east-1"}, {"accountId", kAccount}}}));
  EXPECT_EQ(bodies("POST", "/stacks/org1/app/prepare"),
            (std::vector<json>{{{"environment", "prod"}, {"reference", "main"}, {"useLegacyBuild", "true"}}}));
  auto deployed = stack("app-prod-cf", "us-east-1");
  ASSERT_TRUE(deployed);
  EXPECT_EQ(deployed->StackStatus, "CREATE_COMPLETE");
}

TEST_F(DeploySetup, AnAccountThatIsLinkedAndReadyAlreadyDoesNotEndTheSetup) {
  // The user's settings say no account is linked, but this one is and is
  // ready: the link stops short and the deployment goes on.
  linked(false);
  // Unlike the empty reply in the test before, this one holds an entry under the account's ID, and
  // its status AVAILABLE is what makes the link stop early.
  service.On("GET", "/account/providers",
             FakeReply::Json(json{{kAccount, {{"type", "aws"}, {"accountId", kAccount}, {"externalId", "ext-1"},
                                              {"region", "us-west-2"}, {"status", "AVAILABLE"}}}}
                                 .dump()));
  // This change set does not exist in moto. It need not, because with --prepare-only the run
  // prints the ARN and does not execute it.
  servePrepare("arn:aws:cloudformation:us-east-1:123456789012:changeSet/corbelix-7/1");
  // With -e given there are no environment questions, so the prompts left are the two that belong
  // to linking.
  auto r = deploy({"-n", "app", "-e", "prod", "-r", "main", "--strategy", "legacy", "--prepare-only"},
                  {{"Select a region in which to install Corbelix:", "\r"},
                   {"? Confirm (Y/n)", "\r"}});
  std::string out = plain(r.output);
  ASSERT_TRUE(r.stepsDone) << out;
  ASSERT_EQ(r.status, 0) << out;
  EXPECT_NE(out.find("Your account is already provisioned and ready for use.\n"
                     "\nStep 2 - Using environment 'prod'\n"
                     "\nStep 3 - Stack 'app' already exists, continuing deploy\n"
                     "Locating credentials...\n"),
            std::string::npos)
      << out;
  // No Step 4 when only preparing.
  EXPECT_EQ(out.find("Step 4"), std::string::npos) << out;
  EXPECT_NE(out.find("\n--> CloudFormation template created\n"), std::string::npos) << out;
  // The heading is plain; only the values are green.
  std::string shown;
  // Drops the carriage returns but keeps the colour codes, which plain() would strip, so that the
  // check below can tell coloured values from the plain heading.
  for (char c : r.output)
    if (c != '\r') shown += c;
  EXPECT_NE(shown.find("\n--> CloudFormation template created\n\tCloudFormation Stack ID: \x1b[32mapp-prod-cf\x1b[0m\n"
                       "\tCloudFormation ChangeSet ARN: \x1b[32marn:aws:cloudformation:"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(service.RequestsTo("POST", "/account/providers").empty());
  EXPECT_TRUE(service.RequestsTo("POST", "/environments").empty());
  // Although the install was confirmed at the prompt, no role stack may be created for an account
  // that is ready.
  EXPECT_FALSE(stack("corbelix", "us-west-2"));
  EXPECT_EQ(service.RequestsTo("POST", "/stacks/org1/app/prepare").size(), 1u);
}

}  // namespace
