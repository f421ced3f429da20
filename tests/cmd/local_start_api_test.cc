// corbelix local start-api through the binary: the argument checks, the
// sam command line and environment against the fake service, the fake AWS
// (where calls must be recorded) or moto (the trust update) and the fake
// sam; the env-vars document, the local template check, the interrupt and
// the two builds.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/encoding.h"
#include "platform/query_escape.h"
#include "aws/iam.h"
#include "aws/lambda.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/session.h"
#include "background_process.h"
#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_sam.h"
#include "fake_service.h"
#include "moto_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::AwsReply;
using testsupport::AwsRequest;
using testsupport::FakeReply;
using testsupport::FakeRequest;

// kCaller is built from this value during start-up. Within one translation unit, initialization
// follows the order of definition, so this line has to stay above kCaller. The same account number
// goes into the role ARNs and the deployed contents.
const std::string kAccount = "123456789012";
const std::string kCaller = "arn:aws:iam::" + kAccount + ":user/dev";

// ---- the argument checks and the early ends ---------------------------------

TEST(LocalStartApiArguments, ChecksInOrder) {
  // args follows "local start-api"; message is what stderr shows after "Error: ". The first case
  // lacks both required flags as well, so it shows that the positional check comes first. The
  // empty case shows that stack-name is checked before env-name.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"extra"}, "no positional arguments are accepted"},
      {{}, "The required flag 'stack-name' was not provided"},
      {{"-e", "dev"}, "The required flag 'stack-name' was not provided"},
      {{"-n", "api"}, "The required flag 'env-name' was not provided"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"local", "start-api"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No fake service runs in this test. Both base addresses point at loopback port 9, so these
    // runs have to end on their arguments alone.
    auto r = testsupport::RunCorbelix(args, {{"_CORBELIX_API_BASE", "http://127.0.0.1:9"},
                                             {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}});
    EXPECT_EQ(r.status, 255) << c.message << r.err;
    // Just the first line of stderr is compared, so whatever follows the message doesn't matter.
    // Without a newline, find returns npos and substr takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.message);
  }
}

// ---- whole runs ---------------------------------------------------------------

// The deployed tree: Fn and Other at the top, Lost without a physical
// resource, Gone a nested application without one, Api a nested stack
// with Handler.
const std::string kDeployedTop =
    "Resources:\n"
    "  Fn:\n    Type: AWS::Serverless::Function\n"
    "  Other:\n    Type: AWS::Serverless::Function\n"
    "  Lost:\n    Type: AWS::Serverless::Function\n"
    "  Gone:\n    Type: AWS::Serverless::Application\n"
    "  Api:\n    Type: AWS::CloudFormation::Stack\n"
    "  Table:\n    Type: AWS::DynamoDB::Table\n";
// Served as the template of the nested stack Api. Its function has the path Api/Handler, but the
// env-vars document lists it under the bare name Handler.
const std::string kDeployedApi = "Resources:\n  Handler:\n    Type: AWS::Serverless::Function\n";

// Lost is in both the local and the deployed template but has no physical resource. The local
// check has to accept it, while no Lambda configuration is read for it. Gone and Table are left
// out here, which must not count as a mismatch.
const std::string kLocalTop =
    "Resources:\n"
    "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n"
    "  Other:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: other\n"
    "  Lost:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: lost\n"
    "  Api:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: api/api.yaml\n";
const std::string kLocalApi =
    "Resources:\n  Handler:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: handler\n";

// Expected from the contents built in SetUp. Secret stands before Stage because the names are
// sorted. Its ResolvedValue "v 1" is used instead of the ParameterValue "/ssm/p", and the blank in
// it calls for the quotes. Stage is the top stack's "dev", not the nested stack's "nested".
const std::string kOverrides = "ParameterKey=Secret,ParameterValue=\"v 1\" ParameterKey=Stage,ParameterValue=dev";

std::string callerIdentityXml(const std::string& arn) {
  return "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>" + kAccount + "</Account><Arn>" + arn +
         "</Arn><UserId>U</UserId></GetCallerIdentityResult></GetCallerIdentityResponse>";
}

// Runs the real binary against a scripted service, a scripted AWS and a fake sam, with a project
// folder as the working directory. SetUp scripts the service and writes the local templates. AWS
// stays unscripted until a test calls scriptAws(), so a test that expects no AWS request simply
// leaves that call out. Afterwards the tests read what the fakes recorded: sam's runs, the AWS
// requests and the files left in the temporary folder.
class LocalStartApi : public ::testing::Test {
 protected:
  // Three stacks cover three ends: api deploys and runs, empty has no deployment, and sls has one
  // in another format than SAM. The replies for empty and sls give no templatePath.
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/stacks/org1/api", FakeReply::Json(R"({"name":"api","templatePath":"template.yaml"})"));
    service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
    service.On("GET", "/stacks/org1/empty", FakeReply::Json(R"({"name":"empty"})"));
    service.On("GET", "/stacks/org1/empty/environments/dev/deployments", FakeReply::Json(R"({"deployments":[]})"));
    service.On("GET", "/stacks/org1/sls", FakeReply::Json(R"({"name":"sls"})"));
    service.On("GET", "/stacks/org1/sls/environments/dev/deployments", FakeReply::Json(R"({"deployments":[{"id":3}]})"));
    service.On("GET", "/stacks/org1/sls/environments/dev/deployments/3/contents",
               FakeReply::Json(R"({"format":"serverless","region":"eu-west-1"})"));
    // Lost and Gone are in the template but have no entry under resources, which is what makes
    // them lack a physical resource. The physical id of Api contains "api-Api", the text
    // serveContents looks for in the query.
    json top = {{"format", "SAM"},
                {"awsAccountId", kAccount},
                {"region", "eu-west-1"},
                {"stack", kDeployedTop},
                {"resources",
                 {{"Fn", {{"physicalId", "api-Fn"}}},
                  {"Other", {{"physicalId", "api-Other"}}},
                  {"Api", {{"physicalId", "arn:aws:cloudformation:eu-west-1:1:stack/api-Api/1"}}},
                  {"Table", {{"physicalId", "api-Table"}}}}},
                {"StackData", {{"Parameters", {{{"ParameterKey", "Stage"}, {"ParameterValue", "dev"}}}}}}};
    // The nested stack is walked first (Api before Fn): its Stage gives way
    // to the top's.
    json api = {{"format", "SAM"},
                {"region", "eu-west-1"},
                {"resources", {{"Handler", {{"physicalId", "api-Handler"}}}}},
                {"nested", {{"Api", {{"stack", kDeployedApi}}}}},
                {"StackData",
                 {{"Parameters",
                   {{{"ParameterKey", "Stage"}, {"ParameterValue", "nested"}},
                    {{"ParameterKey", "Secret"}, {"ParameterValue", "/ssm/p"}, {"ResolvedValue", "v 1"}}}}}}};
    // Deployment 7 is listed first, and contents are scripted for 7 but not for 6, so the command
    // has to take the first entry of the list.
    service.On("GET", "/stacks/org1/api/environments/dev/deployments",
               FakeReply::Json(R"({"deployments":[{"id":7},{"id":6}]})"));
    serveContents(top, api);

    project.Write("template.yaml", kLocalTop);
    project.Write("api/api.yaml", kLocalApi);
  }

  // The deployed contents: the top stack's reply and the nested stack Api's.
  void serveContents(const json& top, const json& api) {
    // The documents are kept so that a test can copy one, change its parameters and serve it again
    // with the other one unchanged.
    topContents = top;
    // Both stacks are read from the same path, and just the query tells them apart: the nested
    // request carries Api's physical id. The lambda captures copies because it answers long after
    // the parameters are gone. ParameterOverridesReadBackAsDeployed calls this method repeatedly
    // and relies on the latest reply taking the place of the earlier one.
    service.On("GET", "/stacks/org1/api/environments/dev/deployments/7/contents", [top, api](const FakeRequest& r) {
      return FakeReply::Json(r.query.find("api-Api") != std::string::npos ? api.dump() : top.dump());
    });
    apiContents = api;
  }

  // The fake AWS: each function with its own role, whose trust policy
  // already names the caller; AssumeRole answers with keys named after
  // the role.
  void scriptAws() {
    aws.On("GetCallerIdentity", AwsReply::Xml(callerIdentityXml(kCaller)));
    aws.On("GET /2015-03-31/functions/*/configuration", [](const AwsRequest& r) {
      // Takes the short name out of the path: "/2015-03-31/functions/api-Fn/configuration" becomes
      // "Fn/configuration" and then "Fn". The role name below is made from it, and the AssumeRole
      // reply takes it back out of the role ARN.
      std::string name = r.path.substr(r.path.find("api-") + 4);
      name = name.substr(0, name.find('/'));
      json config = {{"FunctionName", "api-" + name},
                     {"PackageType", "Zip"},
                     {"Role", "arn:aws:iam::" + kAccount + ":role/fn-role-" + name}};
      if (name == "Fn") config["Environment"] = {{"Variables", {{"GREETING", "hi"}}}};
      // AWS_DEFAULT_REGION is set here so that the stack's region has something to override;
      // EnvVarsPrecedence expects "eu-west-1" for Handler, not "lambda-region". Other gets no
      // Environment at all, which covers a configuration without variables.
      if (name == "Handler")
        config["Environment"] = {{"Variables", {{"MODE", "nested"}, {"AWS_DEFAULT_REGION", "lambda-region"}}}};
      return AwsReply::Json(config);
    });
    // Because the caller is already a principal, the command has no reason to change the policy,
    // and WalkOutputAndDebugFile checks that no policy message is printed. The update itself is
    // tested against moto.
    const std::string trust =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":")" + kCaller +
        R"("},"Action":"sts:AssumeRole"}]})";
    // IAM returns policy documents percent-encoded inside the XML, so the fake has to encode the
    // JSON in the same way.
    aws.On("GetRole", AwsReply::Xml("<GetRoleResponse><GetRoleResult><Role><RoleName>r</RoleName><Arn>a</Arn>"
                                    "<AssumeRolePolicyDocument>" +
                                    aws::UriEncode(trust) +
                                    "</AssumeRolePolicyDocument></Role></GetRoleResult></GetRoleResponse>"));
    aws.On("AssumeRole", [](const AwsRequest& r) {
      // For "...:role/fn-role-Fn" the name is "Fn", and the keys become ASIA-Fn, secret-Fn and
      // token-Fn. A test can thus tell from a key which role a function received.
      std::string arn = r.Param("RoleArn");
      std::string name = arn.substr(arn.find("fn-role-") + 8);
      return AwsReply::Xml("<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA-" + name +
                           "</AccessKeyId><SecretAccessKey>secret-" + name + "</SecretAccessKey><SessionToken>token-" +
                           name +
                           "</SessionToken><Expiration>2040-01-01T00:00:00Z</Expiration></Credentials>"
                           "</AssumeRoleResult></AssumeRoleResponse>");
    });
  }

  // The base environment of a run. keyId and secret are read at the time of the call, so a test
  // that changes them has to do so before it starts the command.
  testsupport::EnvOverrides env(const std::string& awsUrl) const {
    testsupport::EnvOverrides e = sam.Env();
    // insert leaves a key that sam.Env() has already set as it is. The nullopt entries keep the
    // developer's own region and profile from steering the run. A sleep of 0 lets the fake's
    // start-api end by itself, and TMPDIR puts the env-vars file where tmpFiles() looks.
    e.insert({{"_CORBELIX_API_BASE", service.BaseUrl()},
              {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
              {"CORBELIX_KEY", "AKID"},
              {"CORBELIX_SECRET", "s3cret"},
              {"CORBELIX_ORG_ID", "org1"},
              {"AWS_ENDPOINT_URL", awsUrl},
              {"CORBELIX_ACCESS_KEY_ID", keyId},
              {"CORBELIX_SECRET_ACCESS_KEY", secret},
              {"AWS_REGION", std::nullopt},
              {"AWS_PROFILE", std::nullopt},
              {"FAKE_SAM_SLEEP", "0"},
              {"TMPDIR", tmp.path()}});
    return e;
  }

  testsupport::RunResult run(const std::vector<std::string>& args, const std::string& awsUrl,
                             const testsupport::EnvOverrides& more = {}, const std::string& home = "") {
    testsupport::RunOptions o;
    o.args = {"local", "start-api"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env(awsUrl);
    // Unlike the insert in env(), this assignment replaces existing entries, so a case can
    // override a fixture default or withdraw it with nullopt.
    for (const auto& [k, v] : more) o.env[k] = v;
    o.cwd = project.path();
    o.home = home;
    return testsupport::Run(o);
  }

  // The start-api runs of the fake (not its version queries or builds).
  std::vector<testsupport::FakeSamRun> startApiRuns() const {
    std::vector<testsupport::FakeSamRun> out;
    // The size test comes first, so a run with fewer than two arguments is skipped without
    // touching args[0]. A sam build run is left out because its first word is "build".
    for (auto& r : sam.Runs())
      if (r.args.size() > 1 && r.args[0] == "local") out.push_back(r);
    return out;
  }

  // The files in the temporary folder, at any depth, but a live run's lock,
  // which holds nothing.
  std::vector<std::string> tmpFiles() const {
    std::vector<std::string> out;
    for (const std::string& f : testsupport::FilesUnder(tmp.path()))
      if (fs::path(f).filename() != "lock") out.push_back(f);
    return out;
  }

  // Counts every IAM and STS call that deals with roles. Zero shows that --no-assume-role neither
  // reads a trust policy, nor changes one, nor fetches keys.
  size_t roleCalls() const {
    return aws.RequestsFor("GetRole").size() + aws.RequestsFor("UpdateAssumeRolePolicy").size() +
           aws.RequestsFor("AssumeRole").size();
  }

  testsupport::FakeService service;
  json topContents, apiContents;
  testsupport::FakeAws aws;
  testsupport::FakeSam sam;
  testsupport::TempDir project, tmp;
  std::string keyId = "AKIDSTATIC", secret = "static-secret";
};

// The deployed parameters reach sam as deployed: the fake's model of sam's
// reading of --parameter-overrides gives back every value, backslashes,
// quotes, blanks, commas and the empty value among them. A value that no
// quoting brings back through that reading stops the run before sam.
TEST_F(LocalStartApi, ParameterOverridesReadBackAsDeployed) {
  scriptAws();
  // These are C++ literals: Dir is C:\temp\logs, and Doubled has two backslashes between its
  // letters. In all these values a backslash stands before a letter or another backslash, never
  // before a blank, a quote, a line break or the end.
  const std::map<std::string, std::string> values = {
      {"Dir", "C:\\temp\\logs"}, {"Pattern", "^\\d+$"},        {"Empty", ""},
      {"Quoted", "say \"hi\", 'you'"}, {"Blanks", "a  b\tc"},    {"Wrapped", "'x'"},
      {"Stage", "dev"},           {"Doubled", "a\\\\b"}, {"Line", "one\ntwo"}};
  json top = topContents;
  // Replaces the top stack's parameters but leaves the nested stack's in place. Its Secret
  // therefore still reaches sam, and its Stage still has to give way to the "dev" in the list
  // above.
  top["StackData"]["Parameters"] = json::array();
  for (const auto& [k, v] : values) top["StackData"]["Parameters"].push_back({{"ParameterKey", k}, {"ParameterValue", v}});
  serveContents(top, apiContents);
  auto r = run({"-n", "api", "-e", "dev"}, aws.Url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].parameterOverrides) << "sam got no --parameter-overrides";
  std::map<std::string, std::string> want = values;
  want["Secret"] = "v 1";  // the nested stack's
  // Both sides are compared as JSON objects, so the order in which the parameters were passed
  // doesn't matter, but a missing, extra or altered value fails.
  EXPECT_EQ(json::parse(*runs[0].parameterOverrides), json(want));

  // Here a backslash stands at the end of the value or before a blank, a double quote, a single
  // quote or a line break, the places that the accepted values above avoid.
  for (const std::string& bad : {"tail\\", "a\\ b", "a\\\"b", "a\\'b", "a\\\nb"}) {
    // The fake keeps its records across runs. Without this call the successful run above would
    // make the check for no start-api run fail.
    sam.ClearRuns();
    top["StackData"]["Parameters"] = {{{"ParameterKey", "Bad"}, {"ParameterValue", bad}}};
    serveContents(top, apiContents);
    auto refused = run({"-n", "api", "-e", "dev"}, aws.Url());
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_NE(refused.err.find("The value of parameter Bad cannot be passed to sam"), std::string::npos)
        << bad << ": " << refused.err;
    EXPECT_TRUE(startApiRuns().empty()) << bad;
  }
}

// The command line and the environment of sam, case by case.
TEST_F(LocalStartApi, SamArgumentsAndCredentials) {
  scriptAws();
  // Each case adds to "-n api -e dev". Two version cases mark the boundary for --warm-containers:
  // 1.13.2 goes without it and 1.14.0 gets it. An empty --host drops the flag and its value
  // altogether. The credential cases go from keys in the environment to flags, a credentials file
  // and a config file, and samKeyId tells whether sam should see keys or find them through a
  // profile.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    testsupport::EnvOverrides env;
    std::string credentials, config;  // the home's .aws files
    std::vector<std::string> want;    // after -t T --env-vars F
    std::optional<std::string> samKeyId;  // AWS_ACCESS_KEY_ID of sam; none: not set
    bool roles = true;                    // trust policies read, roles assumed
  } cases[] = {
      {"defaults", {}, {}, "", "",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       "AKIDSTATIC"},
      {"empty host", {"--host", ""}, {}, "", "",
       {"--warm-containers=LAZY", "--port", "3000", "--parameter-overrides", kOverrides}, "AKIDSTATIC"},
      {"sam 1.13.2", {}, {{"FAKE_SAM_VERSION", "1.13.2"}}, "", "",
       {"--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides}, "AKIDSTATIC"},
      {"sam 1.14.0", {}, {{"FAKE_SAM_VERSION", "1.14.0"}}, "", "",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       "AKIDSTATIC"},
      {"every option",
       {"--host", "0.0.0.0", "-p", "8080", "-d", "5858", "--debugger-path", "/dbg", "--debug-args", "-v x",
        "--docker-network", "net"},
       {}, "", "",
       {"--warm-containers=LAZY", "--host", "0.0.0.0", "--port", "8080", "--debug-port", "5858", "--debugger-path",
        "/dbg", "--debug-args", "-v x", "--docker-network", "net", "--parameter-overrides", kOverrides},
       "AKIDSTATIC"},
      // Keys of the session go to sam, never a profile.
      {"static keys with a token",
       {"--access-key-id", "AKIDFLAG", "--secret-access-key", "flag-secret", "--session-token", "flag-token"},
       {{"CORBELIX_ACCESS_KEY_ID", std::nullopt}, {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt}}, "", "",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       "AKIDFLAG"},
      {"profile with keys in the credentials file",
       {"--aws-profile", "dev"},
       {{"CORBELIX_ACCESS_KEY_ID", std::nullopt}, {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt}},
       "[dev]\naws_access_key_id = AKIDPROFILE\naws_secret_access_key = profile-secret\n", "",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       "AKIDPROFILE"},
      // The session holds no keys: sam gets the profile.
      {"profile of the config file",
       {"--aws-profile", "cfg"},
       {{"CORBELIX_ACCESS_KEY_ID", std::nullopt}, {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt}}, "",
       "[profile cfg]\naws_access_key_id = AKIDCONFIG\naws_secret_access_key = config-secret\n",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides,
        "--profile", "cfg"},
       std::nullopt},
      // ... but not when the profile comes from AWS_PROFILE, which sam reads.
      {"profile of AWS_PROFILE", {},
       {{"CORBELIX_ACCESS_KEY_ID", std::nullopt}, {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt},
        {"AWS_PROFILE", "cfg"}},
       "", "[profile cfg]\naws_access_key_id = AKIDCONFIG\naws_secret_access_key = config-secret\n",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       std::nullopt},
      {"no-assume-role", {"--no-assume-role"}, {}, "", "",
       {"--warm-containers=LAZY", "--host", "127.0.0.1", "--port", "3000", "--parameter-overrides", kOverrides},
       "AKIDSTATIC", false},
  };
  // All cases share one fixture, so the recorded runs and requests are cleared at the start of
  // each; otherwise the exact counts below would add up. The new home folder keeps one case's .aws
  // files out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sam.ClearRuns();
    aws.ClearRequests();
    testsupport::TempDir home;
    if (!c.credentials.empty()) home.Write(".aws/credentials", c.credentials, 0600);
    if (!c.config.empty()) home.Write(".aws/config", c.config, 0600);
    std::vector<std::string> args = {"-n", "api", "-e", "dev"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args, aws.Url(), c.env, home.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto runs = startApiRuns();
    ASSERT_EQ(runs.size(), 1u);
    const auto& got = runs[0].args;
    // Six is the fixed part: local, start-api, -t, the template, --env-vars and its file. The
    // check has to come before got[5] and the iterator arithmetic, which would otherwise run past
    // the end of a shorter command line.
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5),
              (std::vector<std::string>{"local", "start-api", "-t", ".corbelix/template.yaml", "--env-vars"}));
    // rfind with position 0 is a test for a prefix: the file lies directly under TMPDIR and its
    // name starts with "corbelix". The rest of the name is left open, so it can't be part of the
    // exact comparison of arguments.
    EXPECT_EQ(got[5].rfind(tmp.path() + "/corbelix", 0), 0u) << got[5];
    EXPECT_EQ(std::vector<std::string>(got.begin() + 6, got.end()), c.want);
    // The region has to come from the deployed contents, since env() withdraws AWS_REGION and no
    // case sets one.
    EXPECT_EQ(runs[0].env["AWS_DEFAULT_REGION"], "eu-west-1");
    if (c.samKeyId) {
      EXPECT_EQ(runs[0].env["AWS_ACCESS_KEY_ID"], *c.samKeyId);
    } else {
      // count looks the key up without adding it, while operator[] would create an empty entry and
      // hide the difference between unset and empty.
      EXPECT_EQ(runs[0].env.count("AWS_ACCESS_KEY_ID"), 0u);
    }
    if (c.name == "static keys with a token") EXPECT_EQ(runs[0].env["AWS_SESSION_TOKEN"], "flag-token");
    // The env-vars file can hold role keys, so it has to be gone once sam has ended. What it held
    // is still available from the fake's record.
    EXPECT_TRUE(tmpFiles().empty());

    // If the fake recorded no document, "{}" stands in, and the size check below reports the
    // failure instead of an exception from an empty optional. Lost is not among the three because
    // it has no physical resource.
    json vars = json::parse(runs[0].envVars.value_or("{}"));
    EXPECT_EQ(vars.size(), 3u) << vars.dump();  // Fn, Handler, Other
    std::string copy = project.Read(".corbelix/template.yaml");
    if (c.roles) {
      EXPECT_EQ(aws.RequestsFor("GetRole").size(), 3u);
      EXPECT_EQ(aws.RequestsFor("AssumeRole").size(), 3u);
      EXPECT_EQ(vars["Handler"]["AWS_ACCESS_KEY_ID"], "ASIA-Handler");
      // sam local applies an override from the env-vars file only to a variable that the template
      // declares. The copy therefore needs a placeholder for the role's keys; without it they
      // would never reach the function.
      EXPECT_NE(copy.find("AWS_SESSION_TOKEN: to_be_overridden_by_corbelix"), std::string::npos) << copy;
      // Credentials are generated in name order: Fn, Handler, Other. This differs from the order
      // in which the configurations are read, where the nested Handler comes first.
      EXPECT_NE(r.out.find("Successfully generated credentials for Fn\nSuccessfully generated credentials for "
                           "Handler\nSuccessfully generated credentials for Other\n"),
                std::string::npos)
          << r.out;
    } else {
      // The three functions still have their entries in the document, as the size check above
      // shows, but no role keys, and the template copy has no placeholder for them either.
      EXPECT_EQ(roleCalls(), 0u);
      EXPECT_FALSE(vars["Fn"].contains("AWS_ACCESS_KEY_ID")) << vars.dump();
      EXPECT_EQ(copy.find("AWS_ACCESS_KEY_ID"), std::string::npos) << copy;
      EXPECT_EQ(r.out.find("Successfully generated credentials"), std::string::npos) << r.out;
    }
  }
}

// The run's own lines, the walk of the nested stack, the debug option's
// file that stays, and the copies sam reads.
TEST_F(LocalStartApi, WalkOutputAndDebugFile) {
  scriptAws();
  auto r = run({"-n", "api", "-e", "dev", "--debug"}, aws.Url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The + 1 keeps the newline in the comparison. If the output had no newline, npos + 1 would wrap
  // to 0 and the empty text would fail the check.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Using template at template.yaml\n");
  EXPECT_NE(r.out.find("For function Fn generated AWS_ACCESS_KEY_ID: ASIA-Fn\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Running on http://127.0.0.1:3000\n"), std::string::npos) << r.out;  // sam's stderr
  EXPECT_EQ(r.out.find("Assume Role Policy"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("No physical ID for node Gone -- skipping\n"), std::string::npos) << r.err;

  auto contents = service.RequestsTo("GET", "/stacks/org1/api/environments/dev/deployments/7/contents");
  // One request for each stack: the top one without a query, then the nested one with Api's
  // physical id. Gone causes no request, since it has no physical id to ask for.
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0].query, "");
  EXPECT_NE(contents[1].query.find("api-Api"), std::string::npos) << contents[1].query;
  // Only the deployed functions with a physical resource were read.
  std::vector<std::string> read;
  // In this run the Lambda configuration reads are GET requests, and the IAM and STS calls are
  // filtered out by their method. The order of the list matters: the nested stack's functions are
  // read before those of the top.
  for (const auto& q : aws.Requests())
    if (q.method == "GET") read.push_back(q.path);
  EXPECT_EQ(read, (std::vector<std::string>{"/2015-03-31/functions/api-Handler/configuration",
                                            "/2015-03-31/functions/api-Fn/configuration",
                                            "/2015-03-31/functions/api-Other/configuration"}));

  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  // Index 5 is the value after --env-vars. The path varies from run to run, so the expected output
  // line is built from the argument sam received.
  const std::string envPath = runs[0].args[5];
  EXPECT_NE(r.out.find("Writing environment override file at " + envPath + "\n"), std::string::npos) << r.out;
  const auto& args = runs[0].args;
  ASSERT_GE(args.size(), 3u);
  // The last argument is the overrides text, which SamArgumentsAndCredentials compares. Here just
  // the place of --debug matters, directly before --parameter-overrides.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end() - 1),
            (std::vector<std::string>{"--debug", "--parameter-overrides"}));
  ASSERT_TRUE(fs::exists(envPath));
  // The file holds the roles' secret keys and stays on disk with --debug, so only its owner may
  // read or write it. The mask limits the comparison to the ordinary permission bits.
  EXPECT_EQ(fs::status(envPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(envPath);

  std::string copy = project.Read(".corbelix/template.yaml");
  // The copy lies one folder deeper than the original, so src becomes ../src. TemplateURL keeps
  // its text because the nested template is copied to the same relative place below .corbelix.
  EXPECT_NE(copy.find("CodeUri: ../src"), std::string::npos) << copy;
  EXPECT_NE(copy.find("TemplateURL: api/api.yaml"), std::string::npos) << copy;
  EXPECT_TRUE(fs::exists(project.path() + "/.corbelix/api/api.yaml"));
}

// Lambda variables, then the role's keys, then the region, then the
// user's file, for every function.
TEST_F(LocalStartApi, EnvVarsPrecedence) {
  scriptAws();
  // The file is one flat object applied to every function: GREETING also reaches Handler and
  // Other, whose Lambda configuration doesn't have it. PORT is a number here and has to come out
  // as the string "8080".
  project.Write("env.json",
                R"({"AWS_REGION":"file-region","GREETING":"from-file","AWS_SESSION_TOKEN":"file-token","PORT":8080})");
  auto r = run({"-n", "api", "-e", "dev", "--env-vars", "env.json"}, aws.Url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  // Builds the part of a function's entry that sorts before GREETING. The access key and the
  // secret come from the role, the session token from the file, which beats the role's token, and
  // the default region from the stack, which beats Handler's "lambda-region". The text ends in a
  // comma, so a caller has to append at least one more member.
  auto keys = [](const std::string& name) {
    return R"("AWS_ACCESS_KEY_ID":"ASIA-)" + name + R"(","AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"file-region",)" +
           R"("AWS_SECRET_ACCESS_KEY":"secret-)" + name + R"(","AWS_SESSION_TOKEN":"file-token",)";
  };
  // Compared as text rather than as parsed JSON, so the sorted order of the names and the compact
  // form are part of the expectation too.
  EXPECT_EQ(runs[0].envVars.value_or(""),
            "{\"Fn\":{" + keys("Fn") + R"("GREETING":"from-file","PORT":"8080"},)" +  //
                "\"Handler\":{" + keys("Handler") + R"("GREETING":"from-file","MODE":"nested","PORT":"8080"},)" +
                "\"Other\":{" + keys("Other") + R"("GREETING":"from-file","PORT":"8080"}})");
}

// A local function the deployment lacks ends the run before sam, with its
// path; the deployed function without a physical resource counts.
TEST_F(LocalStartApi, MissingLocalFunction) {
  scriptAws();
  // file is the template to replace, text its new content and line the expected error. The first
  // case shows that a nested function is reported by its path through the stack, Api/Extra; the
  // second shows a bare name at the top level.
  struct Case {
    std::string file, text, line;
  } cases[] = {
      {"api/api.yaml", kLocalApi + "  Extra:\n    Type: AWS::Serverless::Function\n",
       "Error: the function 'Api/Extra' was found in the local template but not in the deployed template\n"},
      {"template.yaml", kLocalTop + "  New:\n    Type: AWS::Serverless::Function\n",
       "Error: the function 'New' was found in the local template but not in the deployed template\n"},
  };
  for (const Case& c : cases) {
    // Both templates are restored before one is replaced. Otherwise Extra from the first case
    // would still be there in the second and could be reported in place of New.
    project.Write("template.yaml", kLocalTop);
    project.Write("api/api.yaml", kLocalApi);
    project.Write(c.file, c.text);
    sam.ClearRuns();
    auto r = run({"-n", "api", "-e", "dev"}, aws.Url());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // An exact match of stdout: this error is printed there, after the template line, and nothing
    // else may be printed to it.
    EXPECT_EQ(r.out, "Using template at template.yaml\n" + c.line);
    EXPECT_TRUE(startApiRuns().empty());
  }
}

// No deployment: the yellow notice, status 0, no AWS request; another
// format than SAM is refused.
TEST_F(LocalStartApi, NoDeploymentOrNotSam) {
  // scriptAws() is deliberately not called, as neither run may send an AWS request. The stack's
  // reply has no templatePath, and the output shows that template.yaml is then used.
  auto r = run({"-n", "empty", "-e", "dev"}, aws.Url());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Using template at template.yaml\nThe stack has no deployments with this environment\n");
  // The refusal depends on the format field in the contents of deployment 3, so the command gets
  // as far as reading them before it stops.
  r = run({"-n", "sls", "-e", "dev"}, aws.Url());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Only SAM-format stacks are supported by this command\n");
  EXPECT_TRUE(aws.Requests().empty());
  // Checks all recorded runs, not just start-api, so even a version query of sam would fail here.
  EXPECT_TRUE(sam.Runs().empty());
}

// A sam that fails: its status in the message, the env-vars file gone.
TEST_F(LocalStartApi, SamFailure) {
  scriptAws();
  // FAKE_SAM_FAIL_ON limits the failure to start-api, so the command gets past its other uses of
  // sam and fails while serving.
  auto r = run({"-n", "api", "-e", "dev", "--no-assume-role"}, aws.Url(),
               {{"FAKE_SAM_FAIL", "3"}, {"FAKE_SAM_FAIL_ON", "start-api"}});
  // sam's status 3 appears in the message alone; the command itself ends with 1.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("sam local completed with error: exit status 3\n"), std::string::npos) << r.err;
  EXPECT_EQ(startApiRuns().size(), 1u);
  EXPECT_TRUE(tmpFiles().empty());
}

// Against moto: the caller joins each role's trust policy, the run waits
// for IAM, and every function runs on keys of its role.
TEST_F(LocalStartApi, TrustUpdateAndRoleCredentialsInMoto) {
  testsupport::MotoServer moto;
  // The set-up calls below and the command have to use the same keys, so the fixture's values are
  // changed before either reads them. The lambda below captures by reference and picks up the new
  // values.
  keyId = "AKIDSTARTAPI";
  secret = "start-api-secret";
  ::setenv("AWS_ENDPOINT_URL", moto.url().c_str(), 1);
  auto session = [&](const std::string& region) { return aws::NewStaticSession(keyId, secret, "", region); };
  // Just the Lambda service may assume the role at first. The caller is missing, so the command
  // has to extend the policy before AssumeRole can be expected to work.
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  aws::ServiceClient iam(session("us-east-1"), aws::IamService());
  ASSERT_TRUE(aws::QueryCall(iam, "CreateRole", "2010-05-08",
                             {{"RoleName", "fn-role"}, {"AssumeRolePolicyDocument", trust}})
                  .ok());
  // Functions belong to a region, so they are created in eu-west-1, the region named by the
  // deployed contents. The names have to equal the physical ids from SetUp. All three share one
  // role here, unlike in scriptAws().
  aws::ServiceClient lambda(session("eu-west-1"), aws::LambdaService());
  for (const char* name : {"api-Fn", "api-Other", "api-Handler"}) {
    aws::RestRequest req;
    req.method = "POST";
    req.path = "/2015-03-31/functions";
    req.body = json({{"FunctionName", name},
                     {"Runtime", "python3.12"},
                     {"Role", "arn:aws:iam::" + kAccount + ":role/fn-role"},
                     {"Handler", "app.handler"},
                     {"Code", {{"ZipFile", "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA=="}}}})
                   .dump();
    ASSERT_TRUE(aws::RestJsonCall(lambda, req).ok()) << name;
  }
  ::unsetenv("AWS_ENDPOINT_URL");

  auto r = run({"-n", "api", "-e", "dev"}, moto.url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The three lines have to follow one another directly, which shows that the wait is over before
  // the first credentials are fetched. The number of dots is part of the match, so a change to the
  // waiting steps has to be made here too.
  EXPECT_NE(r.out.find("Successfully updated Assume Role Policy\nWaiting for changes to take effect...........\n"
                       "Successfully generated credentials for Fn\n"),
            std::string::npos)
      << r.out;
  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  json vars = json::parse(runs[0].envVars.value_or("{}"));
  for (const char* fn : {"Fn", "Handler", "Other"}) {
    // The defaults turn a missing variable into a failure: an absent token reads as empty, and an
    // absent key id reads as the caller's own, which the next check rejects.
    EXPECT_FALSE(vars[fn].value("AWS_SESSION_TOKEN", "").empty()) << fn;
    EXPECT_NE(vars[fn].value("AWS_ACCESS_KEY_ID", keyId), keyId) << fn;
  }
  ::setenv("AWS_ENDPOINT_URL", moto.url().c_str(), 1);
  auto role = aws::IAM(session("us-east-1")).GetRole({"fn-role"});
  ::unsetenv("AWS_ENDPOINT_URL");
  ASSERT_TRUE(role.ok()) << role.error().message;
  // The original policy has a "Service" principal and no "AWS" one, so finding "AWS": shows that
  // the update was stored. The document is decoded first because IAM returns it percent-encoded.
  EXPECT_NE(platform::PercentDecode(role->Role.AssumeRolePolicyDocument, false).value().find(R"("AWS":)"), std::string::npos);
}

// ---- the interrupt --------------------------------------------------------

// SIGINT as a terminal sends it (to the whole group) and SIGTERM to the
// command alone, while sam serves: sam ends by that signal, the env-vars
// file is gone and the status is 128 + the signal's number.
TEST_F(LocalStartApi, InterruptAndTerminateEndSam) {
  scriptAws();
  // A negative pid makes kill address a process group, so the SIGINT case relies on the command
  // being the leader of its own group. With SIGTERM sam gets nothing directly, and the command has
  // to pass the signal on.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    sam.ClearRuns();
    testsupport::EnvOverrides e = env(aws.Url());
    // Without the sleep of 0 the fake keeps serving until a signal ends it; with it, sam could be
    // gone before the signal is sent.
    e.erase("FAKE_SAM_SLEEP");
    testsupport::TempDir home;
    std::vector<std::string> args = {"local", "start-api", "-n", "api", "-e", "dev", "--no-assume-role"};
    testsupport::BackgroundProcess p(args, e, project.path(), home.path());
    // The signal may be sent only once sam is serving. Sent earlier, it would test an interrupt
    // before sam's start, and there might be no recorded run to look at.
    ASSERT_TRUE(p.WaitOut("Running on http://127.0.0.1:3000", std::chrono::seconds(30))) << p.Out() << p.Err();
    // Exactly the env-vars file exists at this point. Without this check, the empty folder
    // expected after the exit would prove nothing about the clean-up.
    EXPECT_EQ(tmpFiles().size(), 1u);
    ::kill(sig == SIGINT ? -p.Pid() : p.Pid(), sig);
    // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
    EXPECT_EQ(p.WaitExit(std::chrono::seconds(10)), std::optional<int>(128 + sig)) << p.Err();
    EXPECT_TRUE(tmpFiles().empty());
    std::vector<testsupport::FakeSamRun> runs;
    // The fake may write down its signal slightly after the command has exited, so the record is
    // polled: 200 rounds of 50 ms, at most about 10 seconds. The checks after the loop report a
    // record that never came.
    for (int i = 0; i < 200; ++i) {
      runs = startApiRuns();
      if (runs.size() == 1 && !runs[0].signal.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].signal, sig == SIGINT ? "INT" : "TERM");
    // A run ended by a signal has no exit status on record, which tells it apart from a sam that
    // ended by itself.
    EXPECT_FALSE(runs[0].status.has_value());
  }
}

// ---- the builds -------------------------------------------------------------

// use-container alone builds: pipeline 1 without a deploy specification,
// and sam serves its output.
TEST_F(LocalStartApi, BuildWithoutDeploySpecification) {
  scriptAws();
  auto r = run({"-n", "api", "-e", "dev", "--no-assume-role", "-u"}, aws.Url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // PrintToString turns each argument list into one text, so a flag can be found with a plain
  // search and shown whole when the check fails.
  std::vector<std::string> builds;
  for (const auto& run : sam.Runs())
    if (!run.args.empty() && run.args[0] == "build") builds.push_back(testing::PrintToString(run.args));
  ASSERT_FALSE(builds.empty()) << r.out;
  EXPECT_NE(builds[0].find("--use-container"), std::string::npos) << builds[0];
  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  // Index 3 is the value after -t. After a build sam has to serve the built template, not the
  // .corbelix/template.yaml copy used without one.
  EXPECT_EQ(runs[0].args[3], ".aws-sam/build/template.yaml");
  EXPECT_TRUE(fs::exists(project.path() + "/.aws-sam/build/template.yaml"));
}

// With a deploy specification pipeline 2 builds (its own setup and build
// stages), and sam serves its output.
TEST_F(LocalStartApi, BuildWithDeploySpecification) {
  scriptAws();
  // The stages call corbelix themselves, so the build works only if the shell that runs them can
  // find the binary.
  project.Write("corbelix.deployspec.yaml",
                "stages:\n"
                "  setup:\n    - corbelix deploy-stage setup\n"
                "  build:\n    - corbelix deploy-stage build\n");
  testsupport::EnvOverrides more;
  std::string bin = fs::path(testsupport::CorbelixBinary()).parent_path().string();
  // The folder of the binary under test goes ahead of the inherited PATH, so the stages don't pick
  // up an installed corbelix. This entry replaces any PATH from sam.Env(), so it has to go through
  // PathWith to keep the fake sam reachable. If PATH is unset, the fallback avoids building a
  // string from a null pointer.
  more["PATH"] = sam.PathWith(bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  auto r = run({"-n", "api", "-e", "dev", "--no-assume-role", "--build"}, aws.Url(), more);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto runs = startApiRuns();
  ASSERT_EQ(runs.size(), 1u);
  // The output folder tells the two builds apart: .corbelix/build with a deploy specification,
  // .aws-sam/build without one.
  EXPECT_EQ(runs[0].args[3], ".corbelix/build/template.yaml");
  EXPECT_TRUE(fs::exists(project.path() + "/.corbelix/build/template.yaml"));
}

}  // namespace
