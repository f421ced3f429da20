// corbelix local invoke through the binary: the argument checks, whole runs
// against the fake service, moto (or the fake AWS where a call must be
// recorded or an identity moto cannot give is needed) and the fake sam,
// function-ARN mode's generated template, watch mode and the interrupt.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/iam.h"
#include "aws/lambda.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/session.h"
#include "background_process.h"
#include "platform/digest.h"
#include "platform/query_escape.h"
#include "cli_runner.h"
#include "fake_aws.h"
#include "fake_sam.h"
#include "fake_service.h"
#include "moto_server.h"
#include "yaml/yaml.h"
#include "yamlcore/yaml.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::AwsReply;
using testsupport::FakeReply;
using testsupport::FakeRequest;

// Runs local invoke as a separate process and checks what it hands to a fake sam tool: arguments,
// standard input, variables and template copies. Most tests start moto, create the Lambda function
// there, run the command, and then read the recorded tool runs, the project's .corbelix folder and
// the temporary folder. The fixture's fake service supplies stack settings and deployment
// contents. The test process and the program each need the AWS endpoint: env() passes it to the
// program, while the fixture's own calls set it in the test process and must unset it afterwards.
const std::string kAccount = "123456789012";
// Only the Lambda service may assume a role with this policy, so a caller who wants the function's
// role has to be added to it first.
const std::string kTrust =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})";

// ---- the argument checks --------------------------------------------------

TEST(LocalInvokeArguments, ChecksInOrder) {
  // A flag can come from the arguments, the environment or the settings file, and each row fills
  // some of these. Rows that supply one more required flag at a time fix the order of the checks:
  // nothing given reports stack-name, -n alone reports env-name, and -n with -e reports
  // function-id.
  struct Case {
    std::vector<std::string> args;
    testsupport::EnvOverrides env;
    std::string settings;  // .corbelix-config.yaml of the working directory
    std::string message;   // empty: the checks pass and the run goes on
  } cases[] = {
      {{"extra"}, {}, "", "no positional arguments are accepted"},
      {{}, {}, "", "The required flag 'stack-name' was not provided"},
      {{"-n", "api"}, {}, "", "The required flag 'env-name' was not provided"},
      {{"-n", "api", "-e", "dev"}, {}, "", "The required flag 'function-id' was not provided"},
      {{"-e", "dev"}, {{"CORBELIX_STACK_NAME", "api"}}, "", "The required flag 'function-id' was not provided"},
      {{}, {}, "stack-name: api\nenv-name: dev\n", "The required flag 'function-id' was not provided"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--source-dir", "src"}, {}, "",
       "source-dir can only be used in conjunction with function-arn"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--handler", "a.b"}, {}, "",
       "handler can only be used in conjunction with function-arn"},
      {{"--function-arn", "arn:aws:lambda:eu-west-1:1:function:f", "-n", "api", "-e", "dev", "-f", "Fn"}, {}, "",
       "The flag 'stack-name' cannot be used with 'function-arn'"},
      {{"--function-arn", "arn:aws:lambda:eu-west-1:1:function:f", "-e", "dev", "-f", "Fn"}, {}, "",
       "The flag 'env-name' cannot be used with 'function-arn'"},
      {{"--function-arn", "arn:aws:lambda:eu-west-1:1:function:f"}, {{"CORBELIX_FUNCTION_ID", "Fn"}}, "",
       "The flag 'function-id' cannot be used with 'function-arn'"},
      {{"--function-arn", "arn:aws:s3:::bucket"}, {}, "", "Invalid Lambda ARN: arn:aws:s3:::bucket"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--input", "{}", "--stdin"}, {}, "",
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--input", "{}", "--input-file", "e.json"}, {}, "",
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--input", "{}", "--input-file", "e.json", "--stdin"}, {}, "",
       "Specify only one of --input, --input-file, and --stdin"},
      // event is input-file, as a flag and as a project setting.
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--event", "e.json", "--stdin"}, {}, "",
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--input", "{}"}, {}, "event: e.json\n",
       "Specify only one of --input, --input-file, and --stdin"},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--stdin", "-u"}, {{"CORBELIX_DEPLOY_HOOKS_DIR", "hooks"}}, "", ""},
      {{"-n", "api", "-e", "dev", "-f", "Fn", "--event", "e.json"}, {}, "", ""},
      {{"--function-arn", "arn:aws:lambda:eu-west-1:1:function:f", "--handler", "a.b", "--source-dir", "src"}, {}, "",
       ""},
  };
  for (const Case& c : cases) {
    // A new folder for each row keeps one row's settings file from supplying flags to the next.
    testsupport::TempDir dir;
    if (!c.settings.empty()) dir.Write(".corbelix-config.yaml", c.settings);
    testsupport::RunOptions o;
    o.args = {"local", "invoke"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    o.env = {{"_CORBELIX_API_BASE", "http://127.0.0.1:9"},
             {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"},
             {"CORBELIX_ORG_ID", "org1"},
             {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"},
             {"CORBELIX_ACCESS_KEY_ID", "AKIDX"},
             {"CORBELIX_SECRET_ACCESS_KEY", "x"}};
    // Assignment through the index lets a row override a default set above, which insert would not
    // do.
    for (const auto& [k, v] : c.env) o.env[k] = v;
    o.cwd = dir.path();
    auto r = testsupport::Run(o);
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    if (c.message.empty()) {
      // The run goes on to its first request, which fails.
      EXPECT_TRUE(r.status == 1 || r.status == 2) << what << r.status << r.err;
      // Usage text would mean that the arguments had been refused, so its absence tells a failed
      // request from a failed check.
      EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << what << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 255) << what << r.err;
    // Only the first line is compared, since usage text may follow. Without a line break, find
    // gives npos and substr returns the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + c.message) << what;
  }
}

// ---- whole runs -------------------------------------------------------------

json samContents(const std::string& stackYaml, json resources, json extra = json::object()) {
  // The contents reply for one deployed stack: its template text, and its resources keyed by
  // logical ID.
  json j = {{"format", "SAM"},
            {"awsAccountId", kAccount},
            {"region", "eu-west-1"},
            {"stack", stackYaml},
            {"resources", std::move(resources)}};
  // The merge is by top-level key: a key in extra is added, or replaces the whole value of the
  // same name.
  j.update(extra);
  return j;
}

// Holds one example of each kind of target: two plain functions, so a test can see that the unused
// one is left out, an edge function of a custom type, and a nested application.
const std::string kTopTemplate =
    "Resources:\n"
    "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n"
    "  Other:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: other\n"
    "  Edge:\n    Type: Custom::CorbelixEdgeFunction\n    Properties:\n      ServiceToken: x\n      CodeUri: edge\n"
    "  App:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: nested/app.yaml\n";
// The location is relative to this template's own folder: from nested/app.yaml,
// ../inner/inner.yaml leads to inner/inner.yaml at the project root.
const std::string kAppTemplate =
    "Resources:\n"
    "  Inner:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: ../inner/inner.yaml\n";
const std::string kInnerTemplate =
    "Resources:\n  Deep:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: deep\n";

// Shared setup for whole runs. moto stays null and the keys stay empty until startMoto(), which
// must therefore come before createFunction(), session() or a use of moto->url(). Tests that use
// the fake AWS instead skip it, and env() then fills in placeholder keys.
class LocalInvoke : public ::testing::Test {
 protected:
  // Registers the stacks and writes the matching project files. The stacks with contents share the
  // same replies and differ only in their settings, so a different result between them comes from
  // the template path or the sam version.
  void SetUp() override {
    service.SetLatestVersion("5.1.11");
    // api: the SAM tool of its builds is too old for nested stacks; bare:
    // no template path in its settings.
    service.On("GET", "/stacks/org1/api",
               FakeReply::Json(R"({"name":"api","templatePath":"template.yaml","codebuildSamCliVersion":"1.10.0"})"));
    service.On("GET", "/stacks/org1/bare", FakeReply::Json(R"({"name":"bare"})"));
    service.On("GET", "/stacks/org1/empty", FakeReply::Json(R"({"name":"empty","templatePath":"template.yaml"})"));
    // The environment answers, but with an empty list, which is a different case from a request
    // that fails.
    service.On("GET", "/stacks/org1/empty/environments/dev/deployments", FakeReply::Json(R"({"deployments":[]})"));
    // The physical IDs link the replies: App's is the ARN with which the program asks for the
    // nested contents. The parameter Secret has both a raw and a resolved value, so a test can
    // tell which one reaches the tool.
    json top = samContents(kTopTemplate,
                           {{"Fn", {{"physicalId", "api-Fn"}}},
                            {"Other", {{"physicalId", "api-Other"}}},
                            {"Edge", {{"physicalId", "api-Edge"}}},
                            {"App", {{"physicalId", "arn:aws:cloudformation:eu-west-1:1:stack/api-App/1"}}}},
                           {{"StackData",
                             {{"Parameters",
                               {{{"ParameterKey", "Stage"}, {"ParameterValue", "dev"}},
                                {{"ParameterKey", "Secret"}, {"ParameterValue", "/ssm/p"}, {"ResolvedValue", "v 1"}}}}}}});
    // A nested reply has an empty stack text of its own; the template sits under "nested", keyed
    // by the logical ID in the parent.
    json app = samContents("", {{"Inner", {{"physicalId", "arn:aws:cloudformation:eu-west-1:1:stack/api-Inner/2"}}}},
                           {{"nested", {{"App", {{"stack", kAppTemplate}}}}}});
    // The key is the last step alone, Inner, and not the path App/Inner.
    json inner = samContents("", {{"Deep", {{"physicalId", "api-Deep"}}}},
                             {{"nested", {{"Inner", {{"stack", kInnerTemplate}}}}}});
    // Stack templates one folder below the project root; nest: the SAM
    // tool nests, nestold: the program does.
    service.On("GET", "/stacks/org1/nest", FakeReply::Json(R"({"name":"nest","templatePath":"app/template.yaml"})"));
    service.On("GET", "/stacks/org1/nestold",
               FakeReply::Json(
                   R"({"name":"nestold","templatePath":"app/template.yaml","codebuildSamCliVersion":"1.10.0"})"));
    for (const char* stack : {"api", "bare", "nest", "nestold"}) {
      std::string base = std::string("/stacks/org1/") + stack + "/environments/dev/deployments";
      // Only deployment 7 has a contents route below, so a run that picked 6 would get no
      // contents.
      service.On("GET", base, FakeReply::Json(R"({"deployments":[{"id":7},{"id":6}]})"));
      // The three documents are captured by value because the handler is called after SetUp has
      // returned and its locals are gone.
      service.On("GET", base + "/7/contents", [top, app, inner](const FakeRequest& r) {
        // The query is still percent-encoded here. The search works because api-App and api-Inner
        // hold no character that encoding changes.
        if (r.query.find("api-App") != std::string::npos) return FakeReply::Json(app.dump());
        if (r.query.find("api-Inner") != std::string::npos) return FakeReply::Json(inner.dump());
        return FakeReply::Json(top.dump());
      });
    }

    project.Write("template.yaml", kTopTemplate);
    // The same template under another name, for the stack whose settings give no template path.
    project.Write("app.yaml", kTopTemplate);
    project.Write("nested/app.yaml", kAppTemplate);
    project.Write("inner/inner.yaml", kInnerTemplate);
    // Working directories below the project root, at depths one and two, for runs that have to
    // find their way back up.
    fs::create_directories(project.path() + "/sub");
    fs::create_directories(project.path() + "/a/b");
  }

  // `local invoke --build` of Fn in a project whose deploy specification
  // builds with the built-in stages and would fail at packaging.
  testsupport::RunResult buildThroughTheStageRunner() {
    project.Write("corbelix.deployspec.yaml",
                  "stages:\n"
                  "  setup: [corbelix deploy-stage setup]\n"
                  "  build: [corbelix deploy-stage build]\n"
                  "  addIntegrations: [corbelix deploy-stage add-integrations, corbelix deploy-stage "
                  "add-environment-context]\n"
                  "  package: [./never-runs]\n");
    testsupport::RunOptions o;
    o.args = {"local", "invoke", "-n", "bare", "-e", "dev", "-f", "Fn", "--no-assume-role", "--build",
              "-t", "template.yaml"};
    o.env = env(moto->url());
    o.env["FAKE_SAM_ARTIFACTS"] = "1";
    // The stage lines call corbelix without a path, so the binary's folder goes in front of the
    // PATH that the fake sam set. The dereference relies on sam.Env() having put a PATH into the
    // map.
    o.env["PATH"] = fs::path(testsupport::CorbelixBinary()).parent_path().string() + ":" + *o.env["PATH"];
    o.cwd = project.path();
    return testsupport::Run(o);
  }

  // moto with the function's role. Signatures are not checked: moto's
  // check of a Lambda GET refuses every correctly signed request.
  void startMoto() {
    // Starts the server and stores the keys before the first session, because session() reads
    // both.
    moto = std::make_unique<testsupport::MotoServer>();
    keyId = "AKIDLOCALINVOKE";
    secret = "local-invoke-secret";
    aws::ServiceClient iam(session("us-east-1"), aws::IamService());
    // The role gets the path /app/, so its ARN ends in role/app/fn-role, the form createFunction()
    // uses. A role name taken from that ARN has to leave the path out.
    auto role = aws::QueryCall(iam, "CreateRole", "2010-05-08",
                               {{"RoleName", "fn-role"}, {"Path", "/app/"}, {"AssumeRolePolicyDocument", kTrust}});
    ::unsetenv("AWS_ENDPOINT_URL");
    // The variable is unset before this check because a failed ASSERT returns at once and would
    // leave it set for later tests.
    ASSERT_TRUE(role.ok()) << role.error().message;
  }

  // Sets AWS_ENDPOINT_URL in the test process and leaves it set, since the request that follows
  // still needs it. The caller unsets it once its request is done. moto must be running.
  aws::Session session(const std::string& region) const {
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    auto s = aws::NewStaticSession(keyId, secret, "", region);
    return s;
  }

  // Creates a function with the role from startMoto(). The handler, runtime, memory size and
  // timeout given here are the values that the generated template is later expected to show.
  void createFunction(const std::string& region, const std::string& name, const json& extra = json::object()) {
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    aws::ServiceClient lambda(session(region), aws::LambdaService());
    json body = {{"FunctionName", name},
                 {"Runtime", "python3.12"},
                 {"Role", "arn:aws:iam::" + kAccount + ":role/app/fn-role"},
                 {"Handler", "app.handler"},
                 {"Code", {{"ZipFile", "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA=="}}},
                 {"MemorySize", 256},
                 {"Timeout", 9}};
    // Top-level keys in extra are added or replace the defaults as a whole, so a given Environment
    // is taken as it stands.
    body.update(extra);
    aws::RestRequest r;
    r.method = "POST";
    r.path = "/2015-03-31/functions";
    r.body = body.dump();
    auto reply = aws::RestJsonCall(lambda, r);
    ::unsetenv("AWS_ENDPOINT_URL");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
  }

  // The variables for a run, starting from those of the fake sam; insert keeps an entry that is
  // already there. The null values remove a region or profile of the host, which could otherwise
  // decide the outcome. TMPDIR leads to the fixture's own folder, so files left behind can be
  // counted.
  testsupport::EnvOverrides env(const std::string& awsUrl) const {
    testsupport::EnvOverrides e = sam.Env();
    e.insert({{"_CORBELIX_API_BASE", service.BaseUrl()},
              {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
              {"CORBELIX_KEY", "AKID"},
              {"CORBELIX_SECRET", "s3cret"},
              {"CORBELIX_ORG_ID", "org1"},
              {"AWS_ENDPOINT_URL", awsUrl},
              {"CORBELIX_ACCESS_KEY_ID", keyId.empty() ? "AKIDFAKE" : keyId},
              {"CORBELIX_SECRET_ACCESS_KEY", secret.empty() ? "fake" : secret},
              {"AWS_REGION", std::nullopt},
              {"AWS_PROFILE", std::nullopt},
              {"TMPDIR", tmp.path()}});
    return e;
  }

  // Runs the command to its end in the project root, or in cwd when one is given. Tests that need
  // further variables build their own options from env() instead.
  testsupport::RunResult run(const std::vector<std::string>& args, const std::string& awsUrl,
                             const std::string& cwd = "", const std::string& stdinText = "") {
    testsupport::RunOptions o;
    o.args = {"local", "invoke"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env(awsUrl);
    o.cwd = cwd.empty() ? project.path() : cwd;
    o.stdinText = stdinText;
    return testsupport::Run(o);
  }

  // The files in the temporary folder, at any depth, but a live run's lock,
  // which holds nothing.
  std::vector<std::string> tmpFiles() const {
    std::vector<std::string> out;
    for (const std::string& f : testsupport::FilesUnder(tmp.path()))
      if (fs::path(f).filename() != "lock") out.push_back(f);
    return out;
  }

  // The query strings of the contents requests for stack api, in recorded order. An empty string
  // stands for the top stack's fetch, and a nested fetch carries nestedArn.
  std::vector<std::string> nestedQueries() {
    std::vector<std::string> out;
    for (const auto& r : service.RequestsTo("GET", "/stacks/org1/api/environments/dev/deployments/7/contents"))
      out.push_back(r.query);
    return out;
  }

  testsupport::FakeService service;
  testsupport::FakeSam sam;
  // Two separate folders: a watched project must not see the files that the program writes to its
  // temporary folder.
  testsupport::TempDir project, tmp;
  std::unique_ptr<testsupport::MotoServer> moto;
  // Empty means that moto was not started, and env() then uses fixed replacements.
  std::string keyId, secret;
};

// A top-level function with the deployed parameters, its variables and the
// input text on the tool's standard input; the env-vars file is gone after.
TEST_F(LocalInvoke, StackModeRunsTheTopFunction) {
  startMoto();
  createFunction("eu-west-1", "api-Fn", {{"Environment", {{"Variables", {{"GREETING", "hi"}}}}}});
  auto r = run({"-n", "api", "-e", "dev", "-f", "Fn", "--no-assume-role", "--input", R"({"a":1})"}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // No template option is given, so the path comes from the stack's settings and is announced.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Using template at template.yaml\n");
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const auto& args = runs[0].args;
  // Four words up to the template, two for the variables file, two for the parameters, two for the
  // event and the function's name: 4 + 2 + 2 + 2 + 1 = 11.
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"local", "invoke", "-t", ".corbelix/template.yaml"}));
  EXPECT_EQ(args[4], "--env-vars");
  // The rest of the name differs from run to run, so only the folder and the start are fixed.
  EXPECT_EQ(args[5].rfind(tmp.path() + "/corbelix", 0), 0u) << args[5];
  // Parameters are sorted by key, although the deployment lists Stage first. Secret carries its
  // resolved value, which is quoted because of its space.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()),
            (std::vector<std::string>{"--parameter-overrides",
                                      "ParameterKey=Secret,ParameterValue=\"v 1\" ParameterKey=Stage,ParameterValue=dev",
                                      "--event", "-", "Fn"}));
  // ... which sam reads back as deployed.
  EXPECT_EQ(json::parse(runs[0].parameterOverrides.value_or("null")), (json{{"Secret", "v 1"}, {"Stage", "dev"}}));
  EXPECT_EQ(runs[0].stdinText, R"({"a":1})");
  // The program adds the two region variables to the function's own. The outer key is the logical
  // ID Fn and not the physical name api-Fn.
  EXPECT_EQ(runs[0].envVars.value_or(""),
            R"({"Fn":{"AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"eu-west-1","GREETING":"hi"}})");
  // Without an assumed role the tool works with the caller's own keys, passed in its environment
  // and absent from the variables file.
  EXPECT_EQ(runs[0].env["AWS_ACCESS_KEY_ID"], keyId);
  EXPECT_EQ(runs[0].env["AWS_DEFAULT_REGION"], "eu-west-1");
  // Both sides are resolved, since the temporary folder's path may lead through a symbolic link.
  EXPECT_EQ(fs::canonical(runs[0].cwd), fs::canonical(project.path()));
  EXPECT_TRUE(tmpFiles().empty());
  // Only the one function is in the copy.
  std::string copy = project.Read(".corbelix/template.yaml");
  EXPECT_NE(copy.find("Fn:"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("Other:"), std::string::npos) << copy;
  // One request with an empty query: a top-level function costs no nested fetch.
  EXPECT_EQ(nestedQueries(), (std::vector<std::string>{""}));

  // event is input-file: the tool reads the event from the file.
  project.Write("e.json", "{}");
  // Clears the recorded runs so that index 0 below is the second run.
  sam.ClearRuns();
  r = run({"-n", "api", "-e", "dev", "-f", "Fn", "--no-assume-role", "--event", "e.json"}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // This assignment replaces the vector that args refers into, so args must not be read from here
  // on.
  runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(runs[0].args.end() - 3, runs[0].args.end()),
            (std::vector<std::string>{"--event", "e.json", "Fn"}));
}

// The template option against the stack's template path: the project root
// the tool is run against, or the mismatch.
TEST_F(LocalInvoke, ProjectRootFromTheTemplatePaths) {
  startMoto();
  createFunction("eu-west-1", "api-Fn");
  // cwd and option are what the user gives; templateArg is the copy's path as seen from cwd. From
  // sub, ../template.yaml puts the project root one level up, so the tool gets
  // ../.corbelix/template.yaml.
  struct Case {
    std::string stack, cwd, option;
    std::string templateArg;  // empty: the run fails with err
    std::string err;
  } cases[] = {
      {"api", "", "", ".corbelix/template.yaml", ""},
      {"api", "sub", "../template.yaml", "../.corbelix/template.yaml", ""},
      {"api", "sub", "../other.yaml", "",
       "The argument template file, 'other.yaml', does not match the stack settings template file, "
       "'template.yaml'\n"},
      // The settings' path is completed from the option.
      {"bare", "a/b", "../../app.yaml", "../../.corbelix/app.yaml", ""},
  };
  for (const Case& c : cases) {
    sam.ClearRuns();
    std::vector<std::string> args = {"-n", c.stack, "-e", "dev", "-f", "Fn", "--no-assume-role"};
    // The option is left out and not passed empty, so the first row really tests the default from
    // the settings.
    if (!c.option.empty()) args.insert(args.end(), {"-t", c.option});
    auto r = run(args, moto->url(), project.path() + "/" + c.cwd);
    auto runs = sam.Runs();
    if (c.templateArg.empty()) {
      EXPECT_EQ(r.status, 1) << c.option;
      // The message shows both paths relative to the project root: ../other.yaml given in sub
      // appears as other.yaml.
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(runs.empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << c.option << r.out << r.err;
    // Compares two truth values: the line is printed exactly when the path was not given on the
    // command line.
    EXPECT_EQ(r.out.find("Using template at") != std::string::npos, c.option.empty()) << r.out;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args[3], c.templateArg) << c.option;
    // The argument is relative to the working directory, so it is joined to it to prove that a
    // copy really lies there.
    EXPECT_TRUE(fs::exists(project.path() + "/" + c.cwd + "/" + c.templateArg)) << c.templateArg;
  }
}

// An edge function runs through its us-east-1 ARN, in us-east-1.
TEST_F(LocalInvoke, EdgeFunctionInUsEast1) {
  testsupport::FakeAws aws;
  // An ordinary user's ARN lets the run pass the root user check. It also supplies the account
  // number that the function's ARN is expected to hold.
  aws.On("GetCallerIdentity", AwsReply::Xml("<GetCallerIdentityResponse><GetCallerIdentityResult><Account>" + kAccount +
                                            "</Account><Arn>arn:aws:iam::" + kAccount +
                                            ":user/dev</Arn><UserId>U</UserId></GetCallerIdentityResult>"
                                            "</GetCallerIdentityResponse>"));
  aws.On("GET /2015-03-31/functions/*/configuration",
         AwsReply::Json({{"FunctionName", "api-Edge"}, {"PackageType", "Zip"}, {"Role", "arn:aws:iam::1:role/r"}}));
  auto r = run({"-n", "api", "-e", "dev", "-f", "Edge", "--no-assume-role"}, aws.Url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<testsupport::AwsRequest> calls;
  // The identity request is a POST of the query protocol, so keeping only GET requests leaves the
  // Lambda calls.
  for (const auto& req : aws.Requests())
    if (req.method == "GET") calls.push_back(req);
  ASSERT_EQ(calls.size(), 1u);
  // The whole ARN is one path segment, so its colons are encoded as %3A. The stack itself lies in
  // eu-west-1, yet the ARN names us-east-1.
  EXPECT_EQ(calls[0].path, "/2015-03-31/functions/arn%3Aaws%3Alambda%3Aus-east-1%3A" + kAccount +
                               "%3Afunction%3Aapi-Edge/configuration");
  // The credential scope of the signature names the region, which shows that the request was
  // signed for us-east-1 and not merely addressed with such an ARN.
  EXPECT_NE(calls[0].Header("Authorization").find("/us-east-1/lambda/aws4_request"), std::string::npos);
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].envVars.value_or(""), R"({"Edge":{"AWS_DEFAULT_REGION":"us-east-1","AWS_REGION":"us-east-1"}})");
  EXPECT_EQ(runs[0].env["AWS_DEFAULT_REGION"], "us-east-1");
  // The copy runs it as a plain function.
  std::string copy = project.Read(".corbelix/template.yaml");
  EXPECT_NE(copy.find("Type: AWS::Serverless::Function"), std::string::npos) << copy;
  // ServiceToken belongs to the custom resource type and has to go when the copy turns the
  // resource into a plain function.
  EXPECT_EQ(copy.find("ServiceToken"), std::string::npos) << copy;
}

// App/Inner/Deep: two nested fetches by physical ID, and the tool gets the
// innermost template's copy.
TEST_F(LocalInvoke, TwoLevelNestedStack) {
  startMoto();
  createFunction("eu-west-1", "api-Deep");
  auto r = run({"-n", "api", "-e", "dev", "-f", "App/Inner/Deep", "--no-assume-role"}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The slashes in the ARN are encoded twice, first to %2F and then to %252F, while the colons are
  // encoded once. The order shows the descent: top stack, then App, then Inner.
  EXPECT_EQ(nestedQueries(),
            (std::vector<std::string>{"", "nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A1%3Astack%252Fapi-App%252F1",
                                      "nestedArn=arn%3Aaws%3Acloudformation%3Aeu-west-1%3A1%3Astack%252Fapi-Inner%252F2"}));
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // This stack's sam version cannot nest, so the tool gets the innermost copy directly. Its place
  // follows from the locations: nested/app.yaml plus ../inner/inner.yaml gives inner/inner.yaml.
  EXPECT_EQ(runs[0].args[3], ".corbelix/inner/inner.yaml");
  EXPECT_EQ(runs[0].args.back(), "Deep");
  // The variables are keyed by Deep alone, because the tool sees only the template in which that
  // is the function's name.
  EXPECT_NE(runs[0].envVars.value_or("").find(R"({"Deep":{)"), std::string::npos);

  // A nested element that is a function.
  r = run({"-n", "api", "-e", "dev", "-f", "Fn/Deep", "--no-assume-role"}, moto->url());
  EXPECT_EQ(r.status, 1);
  // Fn exists, so the complaint is about its type and names the path element at fault.
  EXPECT_EQ(r.err, "The stack resource \"Fn\" is not a nested application\n");
  // A function the deployment does not hold.
  r = run({"-n", "api", "-e", "dev", "-f", "App/Inner/Nope", "--no-assume-role"}, moto->url());
  EXPECT_EQ(r.status, 1);
  // The message gives the full path as the user typed it, and the stack with its environment,
  // api-dev.
  EXPECT_EQ(r.err, "The function 'App/Inner/Nope' does not exist in the deployed stack 'api-dev'\n");
}

// The text under Resources.<id>.Properties.<property> of a template copy.
std::string copyProperty(const std::string& path, const std::string& id, const std::string& property) {
  auto doc = yaml::LoadTemplate(path);
  // EXPECT is used because ASSERT needs a function that returns void. The next line therefore
  // returns by hand before the failed document is read.
  EXPECT_TRUE(doc.ok()) << path;
  if (!doc.ok()) return "";
  const auto& props = doc->AsMap().at("Resources").AsMap().at(id).AsMap().at("Properties").AsMap();
  return std::string(props.at(property).AsString());
}

// Run below the project root, every copy lies at its source's place under
// .corbelix: each nested location leads from copy to copy, and each code
// location from its copy back to the source.
TEST_F(LocalInvoke, TemplateCopiesBelowTheProjectRoot) {
  startMoto();
  createFunction("eu-west-1", "api-Fn");
  createFunction("eu-west-1", "api-Deep");
  // The Location leads from app/template.yaml to app/nested/child.yaml, inside the template's own
  // folder.
  project.Write("app/template.yaml",
                "Resources:\n"
                "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n"
                "  Child:\n    Type: AWS::Serverless::Application\n    Properties:\n"
                "      Location: nested/child.yaml\n");
  // The nested URL climbs two levels, from app/nested to the project root, and ends in
  // common/up.yaml, outside the stack template's folder.
  project.Write("app/nested/child.yaml",
                "Resources:\n"
                "  Shared:\n    Type: AWS::Serverless::LayerVersion\n    Properties:\n      ContentUri: layer\n"
                "  Up:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n"
                "      TemplateURL: ../../common/up.yaml\n");
  project.Write("common/up.yaml",
                "Resources:\n  Lib:\n    Type: AWS::Serverless::LayerVersion\n    Properties:\n"
                "      ContentUri: lib\n");
  // For the stack nestold: its template lies in app, so nested/app.yaml with its
  // ../inner/inner.yaml ends in app/inner/inner.yaml.
  project.Write("app/inner/inner.yaml", kInnerTemplate);
  // Resolved once, so that it compares equal to the resolved paths that leadsTo returns.
  const fs::path root = fs::canonical(project.path());
  // Resolves a location against the folder of the template that holds it. The weak form is needed
  // because some targets, such as app/src, do not exist, and canonical would fail on them.
  auto leadsTo = [](const fs::path& copy, const std::string& location) {
    return fs::weakly_canonical(copy.parent_path() / location);
  };

  // The SAM tool nests: the whole tree is copied.
  auto r = run({"-n", "nest", "-e", "dev", "-f", "Fn", "--no-assume-role", "-t", "template.yaml"}, moto->url(),
               project.path() + "/app");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The .corbelix folder belongs to the project root and not to the working directory app, hence
  // the leading "..".
  EXPECT_EQ(runs[0].args[3], "../.corbelix/app/template.yaml");
  const fs::path top = root / ".corbelix/app/template.yaml";
  // The copy lies one folder deeper than its source, so src has to be rewritten: from
  // .corbelix/app, a path such as ../../app/src leads back.
  EXPECT_EQ(leadsTo(top, copyProperty(top, "Fn", "CodeUri")), root / "app/src");
  const fs::path child = leadsTo(top, copyProperty(top, "Child", "Location"));
  // A nested location goes the other way from a code location: it must lead to the child's copy,
  // since the source's own locations do not fit the copied tree.
  EXPECT_EQ(child, root / ".corbelix/app/nested/child.yaml");
  ASSERT_TRUE(fs::exists(child));
  EXPECT_EQ(leadsTo(child, copyProperty(child, "Shared", "ContentUri")), root / "app/nested/layer");
  const fs::path up = leadsTo(child, copyProperty(child, "Up", "TemplateURL"));
  EXPECT_EQ(up, root / ".corbelix/common/up.yaml");
  ASSERT_TRUE(fs::exists(up));
  EXPECT_EQ(leadsTo(up, copyProperty(up, "Lib", "ContentUri")), root / "common/lib");
  // A child placed by its location alone, without the app folder of its parent, would end up here.
  EXPECT_FALSE(fs::exists(root / ".corbelix/nested"));

  // The program nests: the tool gets the innermost template's copy, from
  // the stack template's directory and from the root.
  struct Case {
    // Both rows name the same template, once from its folder and once from the root, so only the
    // path handed to the tool differs.
    std::string cwd, option, templateArg;
  } cases[] = {
      {"app", "template.yaml", "../.corbelix/app/inner/inner.yaml"},
      {"", "app/template.yaml", ".corbelix/app/inner/inner.yaml"},
  };
  for (const Case& c : cases) {
    sam.ClearRuns();
    r = run({"-n", "nestold", "-e", "dev", "-f", "App/Inner/Deep", "--no-assume-role", "-t", c.option}, moto->url(),
            project.path() + "/" + c.cwd);
    ASSERT_EQ(r.status, 0) << c.option << r.out << r.err;
    runs = sam.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args[3], c.templateArg) << c.option;
    const fs::path inner = root / ".corbelix/app/inner/inner.yaml";
    // The code location is fixed relative to the copy, so it has to be the same whatever the
    // working directory was.
    EXPECT_EQ(leadsTo(inner, copyProperty(inner, "Deep", "CodeUri")), root / "app/inner/deep") << c.option;
  }
}

// No deployment: the yellow line, status 0, and AWS is never asked.
TEST_F(LocalInvoke, NoDeploymentMakesNoAwsRequest) {
  testsupport::FakeAws aws;
  // Role assumption is left on here, so the absence of AWS requests also covers the identity check
  // that would come with it.
  auto r = run({"-n", "empty", "-e", "dev", "-f", "Fn"}, aws.Url());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Using template at template.yaml\nThe stack has no deployments with this environment\n");
  EXPECT_TRUE(aws.Requests().empty());
  EXPECT_TRUE(sam.Runs().empty());
}

// The credentials of an account root user are refused before anything else.
TEST_F(LocalInvoke, RootUserRefused) {
  testsupport::FakeAws aws;
  // The resource part of the ARN is root where an ordinary caller has user and a name; that is
  // what marks these credentials.
  aws.On("GetCallerIdentity", AwsReply::Xml("<GetCallerIdentityResponse><GetCallerIdentityResult><Account>" + kAccount +
                                            "</Account><Arn>arn:aws:iam::" + kAccount +
                                            ":root</Arn><UserId>U</UserId></GetCallerIdentityResult>"
                                            "</GetCallerIdentityResponse>"));
  auto r = run({"--function-arn", "arn:aws:lambda:eu-west-1:" + kAccount + ":function:fn"}, aws.Url());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err.find("The credentials provided are for an AWS Account Root User, which cannot be used for local "
                       "function invocations."),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("\nFor an example of how to create an IAM User, visit "), std::string::npos);
  // The identity request is the only one, so the function's configuration was not fetched before
  // the refusal.
  EXPECT_EQ(aws.Requests().size(), 1u);
  EXPECT_TRUE(sam.Runs().empty());
}

// Function-ARN mode: the trust update with its wait, the generated template
// (a description that needs quoting), the handler and source options, and
// no second trust update.
TEST_F(LocalInvoke, FunctionArnModeGeneratedTemplate) {
  startMoto();
  // The description holds ": " and " #", which plain YAML text would read as a mapping and a
  // comment.
  createFunction("eu-west-1", "fn",
                 {{"Description", "Says: hello # not a comment"},
                  {"Environment", {{"Variables", {{"MODE", "on"}, {"GREETING", "hi there"}}}}}});
  const std::string arn = "arn:aws:lambda:eu-west-1:" + kAccount + ":function:fn";
  auto r = run({"--function-arn", arn}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Successfully updated Assume Role Policy\nWaiting for changes to take effect...........\n"
                        "Successfully generated credentials\n",
                        0),
            0u)
      << r.out;
  // Values are quoted only where YAML needs it: on, unquoted, can be read as a boolean. Without a
  // source option CodeUri is "..", which leads from .corbelix to the project root. The variables
  // are sorted by name.
  EXPECT_EQ(project.Read(".corbelix/template.yaml"),
            "AWSTemplateFormatVersion: 2010-09-09\n"
            "Transform: AWS::Serverless-2016-10-31\n"
            "Description: A temporary template generated by Corbelix for local invoke.\n"
            "Resources:\n"
            "  Function:\n"
            "    Type: AWS::Serverless::Function\n"
            "    Properties:\n"
            "      FunctionName: fn\n"
            "      Description: 'Says: hello # not a comment'\n"
            "      CodeUri: ..\n"
            "      Handler: app.handler\n"
            "      Runtime: python3.12\n"
            "      MemorySize: 256\n"
            "      Timeout: 9\n"
            "      Tracing: Active\n"
            "      Environment:\n"
            "        Variables:\n"
            "          GREETING: hi there\n"
            "          MODE: \"on\"\n");
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The generated template is treated like any source template: its copy goes to its own path,
  // .corbelix/template.yaml, below another .corbelix.
  EXPECT_EQ(runs[0].args[3], ".corbelix/.corbelix/template.yaml");
  // The resource always has the logical ID Function here; the real name fn appears only as
  // FunctionName.
  EXPECT_EQ(runs[0].args.back(), "Function");
  json vars = json::parse(runs[0].envVars.value_or("{}"));
  EXPECT_EQ(vars["Function"]["AWS_REGION"], "eu-west-1");
  EXPECT_EQ(vars["Function"]["MODE"], "on");
  EXPECT_FALSE(vars["Function"].value("AWS_SESSION_TOKEN", "").empty());
  // A session token together with a key other than the caller's shows that the function runs with
  // credentials of the assumed role.
  EXPECT_NE(vars["Function"].value("AWS_ACCESS_KEY_ID", ""), keyId);

  // The first run already added the caller to the role's trust policy, so this one changes
  // nothing. Its source folder is given from the project root, and src becomes ../src as seen from
  // .corbelix.
  r = run({"--function-arn", arn, "--handler", "other.main", "--source-dir", "src"}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Assume Role Policy"), std::string::npos) << r.out;
  std::string generated = project.Read(".corbelix/template.yaml");
  EXPECT_NE(generated.find("      CodeUri: ../src\n      Handler: other.main\n"), std::string::npos) << generated;
}

// Values that need quoting or more than one line read back from the
// generated template as they are; a template that cannot be written whole
// (no file may grow past 300 bytes) ends the run with its error and leaves
// the one before.
TEST_F(LocalInvoke, FunctionArnModeTemplateValuesReadBack) {
  startMoto();
  // The values cover line breaks with indentation and tabs, two trailing line breaks, a leading
  // tab, spaces at both ends, and text longer than a folding width.
  const std::map<std::string, std::string> vars = {
      {"MULTI", "line one\n  indented two\n\ttab three\n"},
      {"KEPT", "a\n\n"},
      {"TABBED", "\tfirst\nsecond"},
      {"SPACED", " first\nsecond "},
      {"LEAD", " lead: # x"},
      {"LONG", "many words that go on past the width at which the writer folds a line of text, and on again past it"},
  };
  json variables = json::object();
  for (const auto& [k, v] : vars) variables[k] = v;
  createFunction("eu-west-1", "fn", {{"Environment", {{"Variables", variables}}}});
  const std::string arn = "arn:aws:lambda:eu-west-1:" + kAccount + ":function:fn";
  auto r = run({"--function-arn", arn}, moto->url());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string generated = project.Read(".corbelix/template.yaml");
  // The file is parsed and not compared as text, because several YAML spellings of a value are
  // equally right.
  yamlcore::Value doc;
  auto st = yamlcore::Unmarshal(generated, &doc);
  ASSERT_TRUE(st.ok()) << st.error().message << "\n" << generated;
  const yamlcore::Value& read =
      doc.AsMap().at("Resources").AsMap().at("Function").AsMap().at("Properties").AsMap().at("Environment");
  for (const auto& [k, v] : vars) EXPECT_EQ(read.AsMap().at("Variables").AsMap().at(k), yamlcore::Value(v)) << k;
  ASSERT_EQ(sam.Runs().size(), 1u);

  // Passing the file size limit raises SIGXFSZ, which ends a process by default. An ignored signal
  // stays ignored across exec, so the program sees the write fail with "File too large" and can
  // report it.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  testsupport::RunOptions o;
  // prlimit sets the limit and then runs the program in its place, so the limit does not touch the
  // test process.
  o.program = "/usr/bin/prlimit";
  o.args = {"--fsize=300", testsupport::CorbelixBinary(), "local", "invoke", "--function-arn", arn};
  o.env = env(moto->url());
  o.cwd = project.path();
  auto full = testsupport::Run(o);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_NE(full.out.find("Failed to create temporary template (.corbelix/template.yaml): write "
                          ".corbelix/template.yaml: File too large\n"),
            std::string::npos)
      << full.out << full.err;
  // The old file is unchanged to the last byte, so a failed write must not have truncated it.
  EXPECT_EQ(project.Read(".corbelix/template.yaml"), generated);
  // The count is still 1 from the first run: the tool is not started with a template that could
  // not be written.
  EXPECT_EQ(sam.Runs().size(), 1u);
}

// A caller on an assumed role is trusted through its role (with the role's
// path), which covers its later sessions: the first run changes the trust
// policy and waits, the next two change nothing and do not wait.
TEST_F(LocalInvoke, AssumedRoleCallerTrustedThroughItsRole) {
  startMoto();
  {
    // The role has the path /team/, which a session's own ARN leaves out. The program therefore
    // has to find the full role ARN to name it in the policy.
    aws::ServiceClient iam(session("us-east-1"), aws::IamService());
    auto dev = aws::QueryCall(iam, "CreateRole", "2010-05-08",
                              {{"RoleName", "DevRole"}, {"Path", "/team/"}, {"AssumeRolePolicyDocument", kTrust}});
    ::unsetenv("AWS_ENDPOINT_URL");
    ASSERT_TRUE(dev.ok()) << dev.error().message;
  }
  createFunction("eu-west-1", "fn");
  testsupport::TempDir aws;
  // The profile dev assumes DevRole with the keys of base, so the program starts as a role session
  // and not as a user.
  aws.Write("config", "[profile dev]\nrole_arn = arn:aws:iam::" + kAccount +
                          ":role/team/DevRole\nsource_profile = base\n[profile base]\naws_access_key_id = " + keyId +
                          "\naws_secret_access_key = " + secret + "\n");
  // Reads the function role's current trust policy. IAM returns the document percent-encoded, so
  // it is decoded first. On an error the message takes the policy's place and shows up in the
  // failing comparison.
  auto trust = [&] {
    auto role = aws::IAM(session("us-east-1")).GetRole({"fn-role"});
    ::unsetenv("AWS_ENDPOINT_URL");
    return role ? platform::PercentDecode(role->Role.AssumeRolePolicyDocument, false).value() : role.error().message;
  };
  const std::string arn = "arn:aws:lambda:eu-west-1:" + kAccount + ":function:fn";
  std::string first;
  for (int i = 0; i < 3; ++i) {
    testsupport::RunOptions o;
    o.args = {"local", "invoke", "--function-arn", arn};
    o.env = env(moto->url());
    // A null value removes the variable. Keys set directly would otherwise compete with the
    // profile that this test is about.
    o.env["CORBELIX_ACCESS_KEY_ID"] = std::nullopt;
    o.env["CORBELIX_SECRET_ACCESS_KEY"] = std::nullopt;
    o.env["AWS_PROFILE"] = "dev";
    o.env["AWS_CONFIG_FILE"] = aws.path() + "/config";
    // No such file is written, which keeps a credentials file of the host out of the run.
    o.env["AWS_SHARED_CREDENTIALS_FILE"] = aws.path() + "/credentials";
    o.cwd = project.path();
    auto r = testsupport::Run(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Compares two truth values: only the run with i = 0 may wait.
    EXPECT_EQ(r.out.find("Waiting for changes to take effect") != std::string::npos, i == 0) << i << r.out;
    // The policy after the first run is the reference; an entry added again by a later run would
    // make the texts differ.
    if (i == 0) first = trust();
    else EXPECT_EQ(trust(), first) << i;
  }
  EXPECT_NE(first.find(R"("AWS":"arn:aws:iam::123456789012:role/team/DevRole")"), std::string::npos) << first;
  // A session ARN holds a session name, so an entry of that kind would not cover the next session.
  EXPECT_EQ(first.find("assumed-role"), std::string::npos) << first;
}

// A profile source that yields no keys ends the run with one line naming
// the profile and the setting, and status 1.
TEST(LocalInvokeProfiles, UnusableSourcesEndWithOneLine) {
  testsupport::TempDir home;
  // Four ways to yield no keys: a process that fails with status 3, a process whose JSON lacks the
  // keys, a sign-in session without a cached token, and an older style profile whose token has
  // expired.
  home.Write(".aws/config",
             "[profile proc-fails]\ncredential_process = echo broken >&2; exit 3\n"
             "[profile proc-malformed]\ncredential_process = echo '{\"Version\": 1}'\n"
             "[profile sso-missing]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = Dev\n"
             "[profile sso-expired]\nsso_start_url = https://old.awsapps.com/start\nsso_region = us-east-1\n"
             "sso_account_id = 1\nsso_role_name = Dev\n"
             "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n");
  // For a profile without a named session, the cached token's file name is the SHA-1 of the start
  // URL in hexadecimal. Any other name would turn the expired case into the one without a token.
  home.Write(".aws/sso/cache/" + platform::Hex(platform::Sha1("https://old.awsapps.com/start")) + ".json",
             R"({"accessToken":"t","expiresAt":"2020-01-01T00:00:00Z"})");
  struct Case {
    const char* profile;
    std::string err;
  } cases[] = {
      {"proc-fails", "broken\nFailed to get caller identity: ProcessCredentialsError: profile proc-fails: "
                     "credential_process: exit status 3\n"},
      {"proc-malformed", "Failed to get caller identity: ProcessCredentialsError: profile proc-malformed: "
                         "credential_process: the reply has no AccessKeyId\n"},
      {"sso-missing", "Failed to get caller identity: SSOTokenError: profile sso-missing: the IAM Identity "
                      "Center token of sso_session corp is missing; run aws sso login --profile sso-missing\n"},
      {"sso-expired", "Failed to get caller identity: SSOTokenError: profile sso-expired: the IAM Identity "
                      "Center token of sso_start_url https://old.awsapps.com/start expired at 2020-01-01T00:00:00Z; "
                      "run aws sso login --profile sso-expired\n"},
  };
  for (const Case& c : cases) {
    testsupport::RunOptions o;
    o.args = {"local", "invoke", "--function-arn", "arn:aws:lambda:eu-west-1:1:function:f"};
    // Sets no keys of its own, so the profile is the only source, and the loopback addresses keep
    // the run from reaching a real service.
    o.env = {{"_CORBELIX_API_BASE", "http://127.0.0.1:9"},
             {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"},
             {"CORBELIX_ORG_ID", "org1"},
             {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"},
             {"AWS_PROFILE", c.profile}};
    // The profile file and the token cache are looked up below the home folder, so it has to be
    // the one prepared above.
    o.home = home.path();
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.status, 1) << c.profile << r.err;
    // The comparison is exact. For proc-fails it includes the line "broken", which the process
    // itself wrote to standard error.
    EXPECT_EQ(r.err, c.err) << c.profile;
  }
}

// ---- watch mode and the interrupt ------------------------------------------

// --build through the in-process pipeline, build-only: the sam tool builds
// the work copy (no base directory: the copy's locations lead back to the
// project) and the invoke gets the built template. Nothing is registered
// at the service.
TEST_F(LocalInvoke, BuildHandsSamTheBuiltTemplateInBothNestingModes) {
  startMoto();
  createFunction("eu-west-1", "api-Fn");
  // The build asks for the organisation's build settings; an empty environment lets it go on
  // without adding variables.
  service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
  project.Write("src/app.py", "def handler(e, c): return 1\n");
  // The hook appends its first argument, a JSON document, as one line per call. The mode makes the
  // script executable.
  project.Write("deployHooks/corbelix.postbuild.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> postbuild.log\n", 0755);
  // Each row pairs a way of nesting with the builds expected from it, in order.
  struct Case {
    std::string stack;
    std::vector<std::string> flags;
    std::vector<std::string> builtTemplates;  // --template of each sam build
    std::string postBuildPath;                // the last PostBuild document's template
    bool nestedBuild;                         // the tool built the nested application
  } cases[] = {
      // The stack's sam tool nests the stacks: one build of the tree.
      {"bare", {}, {".corbelix/template.yaml"}, "template.yaml", true},
      // Own nesting forced: the nested applications leave the copy, so the
      // top template is the only one to build.
      {"bare", {"--force-corbelix-nested-stacks"}, {".corbelix/template.yaml"}, ".corbelix/template.yaml", false},
      // Own nesting by the stack's old sam tool: each copy built, children
      // first, the top last (its build is the one invoked).
      {"api",
       {},
       {".corbelix/inner/inner.yaml", ".corbelix/nested/app.yaml", ".corbelix/template.yaml"},
       ".corbelix/template.yaml",
       true},
  };
  for (const Case& c : cases) {
    sam.ClearRuns();
    // Cleared along with the tool's runs, so that the check for a prepare request speaks about
    // this row alone.
    service.ClearRequests();
    // Output of the row before would satisfy the checks on built files, and its log lines would
    // mix with this row's.
    fs::remove_all(project.path() + "/.aws-sam");
    fs::remove(project.path() + "/postbuild.log");
    std::vector<std::string> args = {"-n", c.stack, "-e", "dev", "-f", "Fn", "--no-assume-role", "--build",
                                     "-t", "template.yaml"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    testsupport::RunOptions o;
    o.args = {"local", "invoke"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env(moto->url());
    o.env["FAKE_SAM_ARTIFACTS"] = "1";
    o.cwd = project.path();
    auto r = testsupport::Run(o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> built;
    // Points into runs below, so that vector must stay unchanged for as long as invoke is used.
    const testsupport::FakeSamRun* invoke = nullptr;
    auto runs = sam.Runs();
    for (const auto& run : runs) {
      if (run.args.at(0) == "build") {
        // Index 2 is the value after build and --template.
        built.push_back(run.args.at(2));
        EXPECT_EQ(std::find(run.args.begin(), run.args.end(), "--base-dir"), run.args.end());
      }
      if (run.args.at(0) == "package") ADD_FAILURE() << "a build-only run packaged";
      if (run.args.at(0) == "local") invoke = &run;
    }
    // Order counts: a parent is built after its children, so for api the sequence is inner,
    // nested, top.
    EXPECT_EQ(built, c.builtTemplates);
    ASSERT_NE(invoke, nullptr);
    EXPECT_EQ(std::vector<std::string>(invoke->args.begin(), invoke->args.begin() + 4),
              (std::vector<std::string>{"local", "invoke", "-t", ".aws-sam/build/template.yaml"}));
    EXPECT_EQ(invoke->args.back(), "Fn");
    // The tool built the function's code from the project's folder.
    EXPECT_EQ(project.Read(".aws-sam/build/Fn/app.py"), "def handler(e, c): return 1\n");
    // With forced own nesting the copy no longer holds App, so no built child may appear. In the
    // other two rows the child is built, either by the tool or by the program's own sequence.
    EXPECT_EQ(fs::exists(project.path() + "/.aws-sam/build/App/template.yaml"), c.nestedBuild) << c.stack;
    std::string doc = project.Read("postbuild.log");
    // The last line break is dropped so that the search below finds the one before the last
    // document. With a single document, rfind gives npos, and npos + 1 wraps to 0, which takes the
    // whole text.
    doc.pop_back();
    json postBuild = json::parse(doc.substr(doc.rfind('\n') + 1));
    EXPECT_EQ(postBuild["templatePath"], c.postBuildPath);
    EXPECT_EQ(postBuild["isTopLevel"], true);
    // A build-only run uploads nothing, so the hook is told of no bucket.
    EXPECT_EQ(postBuild["s3BucketName"], "");
    EXPECT_TRUE(service.RequestsTo("POST", "/stacks/org1/" + c.stack + "/preparelocal").empty());
    EXPECT_TRUE(tmpFiles().empty());
  }
}

// With a deploy specification the stage runner builds: each built-in stage
// up to the integrations runs as this program again, and sam invokes the
// template that the build left in the work directory.
TEST_F(LocalInvoke, BuildThroughTheStageRunnerHandsSamItsTemplate) {
  startMoto();
  createFunction("eu-west-1", "api-Fn");
  service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
  project.Write("src/app.py", "def handler(e, c): return 1\n");
  auto r = buildThroughTheStageRunner();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Each stage reports its own success, so a skipped stage fails here even when the build as a
  // whole ends with status 0.
  for (const char* stage : {"Setup", "Build", "AddIntegrations"})
    EXPECT_NE(r.out.find(std::string("Stage ") + stage + ": Succeeded\n"), std::string::npos) << stage << r.out;
  // The package command would fail, but status 0 alone would not prove that the stage was left
  // out; the absent heading does.
  EXPECT_EQ(r.out.find("Stage Package"), std::string::npos) << r.out;
  const testsupport::FakeSamRun* invoke = nullptr;
  auto runs = sam.Runs();
  for (const auto& run : runs) {
    if (run.args.at(0) == "package") ADD_FAILURE() << "a build-only run packaged";
    if (run.args.at(0) == "local") invoke = &run;
  }
  ASSERT_NE(invoke, nullptr);
  // The template comes from the stage runner's work directory, not from .aws-sam/build, where the
  // in-process build leaves its result.
  EXPECT_EQ(std::vector<std::string>(invoke->args.begin(), invoke->args.begin() + 4),
            (std::vector<std::string>{"local", "invoke", "-t", ".corbelix/build/template.yaml"}));
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks/org1/bare/preparelocal").empty());
}

// The same build of a project whose function's code is the project root:
// the work folder, which holds the build directory, stays out of it, and
// the API definition is the project's file.
TEST_F(LocalInvoke, BuildThroughTheStageRunnerKeepsTheWorkFolderOutOfRootCode) {
  startMoto();
  createFunction("eu-west-1", "api-Fn");
  service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
  // A code location of ./ makes the project root the function's code, and .corbelix with the build
  // output lies inside it. Copying it along would put the build into itself.
  project.Write("template.yaml",
                "Transform: AWS::Serverless-2016-10-31\nResources:\n  Fn:\n    Type: AWS::Serverless::Function\n"
                "    Properties:\n      CodeUri: ./\n      Handler: app.handler\n      Runtime: python3.12\n"
                "  Http:\n    Type: AWS::Serverless::HttpApi\n    Properties:\n      DefinitionUri: api/openapi.yaml\n");
  project.Write("app.py", "def handler(e, c): return 1\n");
  project.Write("api/openapi.yaml", "openapi: 3.0.1\n");
  auto r = buildThroughTheStageRunner();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(project.Read(".corbelix/build/Fn/app.py"), "def handler(e, c): return 1\n");
  EXPECT_FALSE(fs::exists(project.path() + "/.corbelix/build/Fn/.corbelix"));
  // The API definition sam resolved from the copy is the project's.
  std::smatch m;
  // The text is kept in a named variable because the match object holds positions inside it and is
  // read after the search.
  const std::string built = project.Read(".corbelix/build/template.yaml");
  ASSERT_TRUE(std::regex_search(built, m, std::regex("DefinitionUri: (\\S+)"))) << built;
  // The captured location is relative to the built template, so it is followed from that folder
  // and judged by the content it reaches.
  EXPECT_EQ(project.Read(".corbelix/build/" + m[1].str()), "openapi: 3.0.1\n");
}

// Runs the program in the background, so that a test can change files or send signals while it
// works. The waiting helpers poll with a deadline, which lets a run that hangs fail its test and
// not block it.
class LocalInvokeWatch : public LocalInvoke {
 protected:
  // Starts function-ARN mode without role assumption, so no trust policy change or wait delays the
  // first tool run. Variables in more override those of env(). Each call replaces home, so a
  // process started earlier should have ended by then.
  std::unique_ptr<testsupport::BackgroundProcess> start(const std::vector<std::string>& extra,
                                                        testsupport::EnvOverrides more = {}) {
    std::vector<std::string> args = {"local", "invoke", "--function-arn",
                                     "arn:aws:lambda:eu-west-1:" + kAccount + ":function:fn", "--no-assume-role"};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::EnvOverrides e = env(moto->url());
    for (const auto& [k, v] : more) e[k] = v;
    home = std::make_unique<testsupport::TempDir>();
    return std::make_unique<testsupport::BackgroundProcess>(args, e, project.path(), home->path());
  }

  // The finished runs once count of them have finished, or after the
  // timeout those there are.
  size_t finishedRuns(size_t count, std::chrono::milliseconds timeout) {
    // A steady clock keeps the deadline right when the system time changes.
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t done = 0;
      // A run counts as finished once it has a status; the truth value adds 0 or 1. The result can
      // exceed count, which lets callers notice surplus runs.
      for (const auto& run : sam.Runs()) done += run.status.has_value();
      if (done >= count || std::chrono::steady_clock::now() >= end) return done;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A run whose tool goes on for a while, once the tool runs; nothing when
  // it never starts.
  std::unique_ptr<testsupport::BackgroundProcess> startLongRun() {
    // The tool sleeps for 30 seconds, longer than the 20 seconds allowed here for it to start, so
    // it is still busy when the test acts.
    auto p = start({}, {{"FAKE_SAM_SLEEP", "30"}});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sam.Runs().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sam.Runs().size(), 1u) << p->Out() << p->Err();
    // The function returns a value, so ASSERT is not available; the null result passes the failure
    // on, and callers check it first.
    if (sam.Runs().size() != 1u) return nullptr;
    return p;
  }

  std::unique_ptr<testsupport::TempDir> home;
};

// Covers a whole watch session: the run at the start, one run for ten new files, and none for a
// mode change or files whose names begin with a dot.
TEST_F(LocalInvokeWatch, OneRunPerBurstNoneForChmodOrDotFiles) {
  startMoto();
  createFunction("eu-west-1", "fn", {{"Environment", {{"Variables", {{"V", "1"}}}}}});
  project.Write("src/app.py", "x = 1\n");
  auto p = start({"--watch"});
  // Files must not be changed before this line appears, since a change made before the watch is
  // set up could go unnoticed.
  ASSERT_TRUE(p->WaitOut("Monitoring the filesystem tree rooted at ", std::chrono::seconds(20))) << p->Err();
  ASSERT_EQ(finishedRuns(1, std::chrono::seconds(20)), 1u) << p->Out() << p->Err();
  // Waits for the output to settle before counting, so that a surplus run would have had time to
  // show up.
  ASSERT_TRUE(p->WaitQuiet(std::chrono::seconds(20))) << p->Out();
  EXPECT_EQ(sam.Runs().size(), 1u);

  // The configuration is read again for the next cycle.
  {
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    // The fixture's session sets the endpoint variable again, and it is unset after the request
    // and before the check that could return.
    aws::ServiceClient lambda(session("eu-west-1"), aws::LambdaService());
    aws::RestRequest r;
    r.method = "PUT";
    r.path = "/2015-03-31/functions/fn/configuration";
    r.body = json({{"Environment", {{"Variables", {{"V", "2"}}}}}}).dump();
    auto reply = aws::RestJsonCall(lambda, r);
    ::unsetenv("AWS_ENDPOINT_URL");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
  }
  // Ten files written without a pause between them have to be gathered into one cycle, not ten.
  for (int i = 0; i < 10; ++i) project.Write("src/f" + std::to_string(i) + ".py", "y\n");
  ASSERT_EQ(finishedRuns(2, std::chrono::seconds(20)), 2u) << p->Out();
  ASSERT_TRUE(p->WaitQuiet(std::chrono::seconds(20))) << p->Out();
  auto runs = sam.Runs();
  EXPECT_EQ(runs.size(), 2u) << p->Out();
  ASSERT_GE(runs.size(), 2u);
  // The first run had V = 1. Getting 2 shows that the function's configuration is fetched for each
  // of these cycles and not kept from the start.
  EXPECT_EQ(json::parse(runs[1].envVars.value_or("{}"))["Function"]["V"], "2");
  // The watcher reports resolved paths, so the expected line is built from the canonical project
  // path.
  EXPECT_NE(p->Out().find("Event:  " + fs::canonical(project.path()).string() + "/src/f0.py CREATE\n"),
            std::string::npos)
      << p->Out();

  ::chmod((project.path() + "/src/app.py").c_str(), 0600);
  // One dot file at the root and one in a subfolder, so the rule is tested at both depths.
  project.Write(".env", "A=1\n");
  project.Write("src/.hidden", "h\n");
  ASSERT_TRUE(p->WaitQuiet(std::chrono::seconds(20))) << p->Out();
  // The number from before the three changes has to stand still: 2, not 3.
  EXPECT_EQ(sam.Runs().size(), 2u) << p->Out();
  EXPECT_EQ(p->Out().find("app.py CHMOD"), std::string::npos);
  EXPECT_EQ(p->Out().find(".env"), std::string::npos);
  // Shows that the run count stood still because the changes were ignored and not because the
  // program had ended.
  EXPECT_TRUE(p->Running());
  EXPECT_TRUE(tmpFiles().empty());
}

// Changes while the tool runs give exactly one further cycle.
TEST_F(LocalInvokeWatch, ChangesDuringARunGiveOneMoreRun) {
  startMoto();
  createFunction("eu-west-1", "fn");
  // The tool runs until the test lets it finish; the gate is outside the
  // watched tree.
  testsupport::TempDir gate;
  // The tool waits for a file named open, which does not exist yet, so the test decides when the
  // first run ends and does not depend on timing.
  auto p = start({"--watch"}, {{"FAKE_SAM_WAIT_FOR", gate.path() + "/open"}});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sam.Runs().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(sam.Runs().size(), 1u) << p->Out() << p->Err();
  const std::string dir = fs::canonical(project.path()).string();
  for (int i = 0; i < 3; ++i) {
    std::string name = "during" + std::to_string(i) + ".txt";
    project.Write(name, "x\n");
    // Each event is awaited before the next file is written. This proves that all three changes
    // were noticed while the tool was still running.
    ASSERT_TRUE(p->WaitOut("Event:  " + dir + "/" + name + " CREATE\n", std::chrono::seconds(20))) << p->Out();
  }
  EXPECT_FALSE(sam.Runs()[0].status.has_value());  // still running
  // The file stays in place, so the second run finds it already there and finishes without
  // waiting.
  gate.Write("open", "");
  ASSERT_EQ(finishedRuns(2, std::chrono::seconds(20)), 2u) << p->Out();
  ASSERT_TRUE(p->WaitQuiet(std::chrono::seconds(20))) << p->Out();
  // Three noted changes give one further cycle: 2 runs in total, not 4.
  EXPECT_EQ(sam.Runs().size(), 2u) << p->Out();
}

// SIGINT (as a terminal sends it, to the whole group) while a long tool
// run is going: the env-vars file is removed and the status is 128 + 2.
TEST_F(LocalInvokeWatch, InterruptDuringALongRun) {
  startMoto();
  createFunction("eu-west-1", "fn");
  auto p = startLongRun();
  ASSERT_TRUE(p);
  // The one file is the variables file, which has to exist while the tool runs; without this check
  // its absence later would prove nothing.
  EXPECT_EQ(tmpFiles().size(), 1u);
  ::kill(-p->Pid(), SIGINT);
  // The signal went to the negated process ID, which means the whole group. The expected status is
  // 128 + 2 = 130, and the limit of 10 seconds is shorter than the tool's sleep of 30, so a run
  // that waited for the tool would fail.
  EXPECT_EQ(p->WaitExit(std::chrono::seconds(10)), std::optional<int>(128 + SIGINT)) << p->Err();
  EXPECT_TRUE(tmpFiles().empty());
}

// A run killed outright cannot remove the env-vars file with its
// credentials: the next run of any command does.
TEST_F(LocalInvokeWatch, TheNextRunRemovesWhatAKilledRunLeft) {
  startMoto();
  createFunction("eu-west-1", "fn");
  auto p = startLongRun();
  ASSERT_TRUE(p);
  // Makes sure that there is something to leave behind before the program is killed.
  ASSERT_EQ(tmpFiles().size(), 1u);
  ::kill(p->Pid(), SIGKILL);
  // SIGKILL cannot be caught, so no cleanup code runs; the status is 128 + 9 = 137.
  EXPECT_EQ(p->WaitExit(std::chrono::seconds(10)), std::optional<int>(128 + SIGKILL));
  ASSERT_EQ(tmpFiles().size(), 1u);
  std::string left = tmpFiles()[0];
  // The folder two levels above the file is open to its owner alone, which protects the
  // credentials for as long as the file is left there.
  EXPECT_EQ(fs::status(fs::path(left).parent_path().parent_path()).permissions(), fs::perms::owner_all);

  testsupport::RunOptions o;
  // A command that has nothing to do with invoking shows that the cleanup does not depend on local
  // invoke. It gets the same TMPDIR through env(), or it would look elsewhere.
  o.args = {"version"};
  o.env = env(moto->url());
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Lists all files and does not use tmpFiles(), which leaves out locks: the dead run's lock has
  // to be gone as well.
  EXPECT_TRUE(testsupport::FilesUnder(tmp.path()).empty()) << left;
}

}  // namespace
