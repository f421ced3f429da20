// Whole local deployments through the second pipeline with the built-in
// deploy specification: every stage is this program's own `deploy-stage`
// run as a child, the change set is created and executed in moto, and the
// uploads land under the deployment's prefix.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/services.h"
#include "background_process.h"
#include "../buildV2/stage_support.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "planted_secrets.h"
#include "pty_runner.h"
#include "platform/digest.h"
#include "utils/zip.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

const std::string prefix = "deployments/prod/app/2024-05-01T10:00:00Z/";

const char* samTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Resources:\n"
    "  Topic:\n"
    "    Type: AWS::SNS::Topic\n"
    "  Queue:\n"
    "    Type: AWS::SQS::Queue\n";

class DeployV2 : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override { startFirstDeployment(); }
  std::string md5Key(const std::string& file) {
    return prefix + platform::Hex(platform::Md5(project.Read(file))) + ".template";
  }
  void expectCreated() {
    aws::CloudFormation cf(session());
    auto stack = cf.DescribeStacks({"app-prod-cf", ""});
    ASSERT_TRUE(stack.ok()) << stack.error().message;
    EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
    auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(json::parse(reports[0].body).value("status", ""), "successful") << reports[0].body;
  }
  // The uploaded deployment information is the local one and describes
  // the given template text.
  void expectDeploymentInfo(const std::string& stackText) {
    std::string uploaded = object("assets", prefix + "deployment.json");
    EXPECT_EQ(uploaded, project.Read(".corbelix/deployment.json"));
    json info = json::parse(uploaded, nullptr, false);
    ASSERT_TRUE(info.is_object()) << uploaded;
    EXPECT_EQ(info.value("stack", ""), stackText);
  }
  void expectStages(const std::string& out) {
    for (const char* action : {"setup", "build", "add-integrations", "add-environment-context", "package",
                               "submit-change-set", "execute-change-set"})
      EXPECT_NE(out.find(std::string(": corbelix deploy-stage ") + action + "\n"), std::string::npos) << action;
  }
};

// Run by its path, as from a build folder, with no corbelix on PATH: the
// steps that name corbelix run this program.
TEST_F(DeployV2, SamProjectWithTheBuiltInSpecification) {
  testsupport::FakeSam sam;
  project.Write("template.yaml", samTemplate);
  writeDeploySpec();

  testsupport::EnvOverrides e = env(sam.BinDir());
  for (auto& [k, v] : sam.Env())
    if (k != "PATH") e[k] = v;
  const char* path = std::getenv("PATH");
  e["PATH"] = sam.BinDir() + ":" + (path ? path : "/usr/bin:/bin");
  auto r = deploy({"-t", "template.yaml"}, e);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectStages(r.out);
  std::vector<std::string> commands;
  for (const auto& run : sam.Runs()) commands.push_back(run.args.empty() ? "" : run.args[0]);
  EXPECT_NE(std::find(commands.begin(), commands.end(), "build"), commands.end());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "package"), commands.end());

  std::string packaged = ".corbelix/packaged-template.yaml";
  EXPECT_EQ(object("assets", md5Key(packaged)), project.Read(packaged));
  expectDeploymentInfo(project.Read("template.yaml"));
  expectCreated();
}

// A debug run, whose stage processes print debug lines of their own,
// meets the API secret, the AWS secret key and token and a token of the
// organisation's build environment: none reaches the output or a child's
// command line.
TEST_F(DeployV2, DebugRunShowsNoSecret) {
  testsupport::FakeSam sam;
  project.Write("template.yaml", samTemplate);
  writeDeploySpec();
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"DEPLOY_TOKEN":")" + testsupport::kPlantedBuildValue +
                             R"("}}})"));
  testsupport::EnvOverrides e = env(sam.BinDir());
  for (auto& [k, v] : sam.Env())
    if (k != "PATH") e[k] = v;
  for (auto& [k, v] : testsupport::PlantedCredentials()) e[k] = v;
  auto r = deploy({"-t", "template.yaml", "--debug"}, e);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectStages(r.out);
  EXPECT_NE(r.out.find("[DEBUG] Setenv DEPLOY_TOKEN = ********\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[DEBUG] submitChangeSet: templatePath = "), std::string::npos) << r.out;

  const std::vector<std::string> secrets = testsupport::DeploySecrets();
  testsupport::ExpectNoSecrets(r, secrets);
  ASSERT_FALSE(sam.Runs().empty());
  for (const auto& run : sam.Runs()) {
    std::string line;
    for (const std::string& arg : run.args) line += arg + " ";
    testsupport::ExpectNoSecrets("sam's arguments", line, secrets);
  }
  expectCreated();
}

// The deployment of the template through the local strategy.
const std::vector<std::string> localDeploy = {
    "deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive", "-t", "template.yaml"};

// A corbelix.deployspec.yaml of the built-in stages, with Setup and
// ExecuteChangeSet as given.
std::string specWith(const std::string& setup, const std::string& executeChangeSet) {
  return "stages:\n"
         "  setup: " + setup + "\n"
         "  build: [corbelix deploy-stage build]\n"
         "  addIntegrations: [corbelix deploy-stage add-integrations, corbelix deploy-stage add-environment-context]\n"
         "  package: [corbelix deploy-stage package]\n"
         "  submitChangeSet: [corbelix deploy-stage submit-change-set]\n"
         "  executeChangeSet: " + executeChangeSet + "\n";
}

class InterruptedDeployV2 : public DeployV2 {
 protected:
  // Deploys with the ExecuteChangeSet stage given, whose step ./hold.sh
  // marks that it runs and waits, and sends SIGTERM once it runs.
  void deployAndInterrupt(const std::string& executeChangeSet) {
    project.Write("template.yaml", samTemplate);
    project.Write("corbelix.deployspec.yaml", specWith("[corbelix deploy-stage setup]", executeChangeSet));
    project.Write("hold.sh", "#!/bin/sh\n: > held\nexec sleep 300\n", 0755);
    testsupport::EnvOverrides e = env(sam.BinDir());
    for (auto& [k, v] : sam.Env())
      if (k != "PATH") e[k] = v;
    testsupport::BackgroundProcess p(localDeploy, e, project.path(), project.path());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
         !std::filesystem::exists(project.path() + "/held");) {
      ASSERT_TRUE(p.Running()) << p.Out() << p.Err();
      ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Out() << p.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(p.Pid(), SIGTERM);
    ASSERT_EQ(p.WaitExit(std::chrono::seconds(60)), 128 + SIGTERM) << p.Out() << p.Err();
  }
  std::vector<std::string> reportedStatuses() {
    std::vector<std::string> out;
    for (const auto& r : service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1")) {
      json body = json::parse(r.body);
      out.push_back(body.value("status", "") + " " + body.value("message", ""));
    }
    return out;
  }
  std::string stackStatus() {
    auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
    return stack.ok() ? stack->Stacks.at(0).StackStatus : stack.error().message;
  }
  testsupport::FakeSam sam;
};

// The change set was created and reported, and not yet executed: the
// deployment ends at the service as failed.
TEST_F(InterruptedDeployV2, BeforeTheChangeSetRunsEndsTheDeploymentAsFailed) {
  deployAndInterrupt("[./hold.sh, corbelix deploy-stage execute-change-set]");
  EXPECT_EQ(reportedStatuses(),
            (std::vector<std::string>{"successful ", "failed Deployment interrupted by signal SIGTERM"}));
  EXPECT_EQ(stackStatus(), "REVIEW_IN_PROGRESS");
}

// Once the change set is executed the deployment is CloudFormation's: the
// service hears nothing more.
TEST_F(InterruptedDeployV2, AfterTheChangeSetRanLeavesTheDeploymentToCloudFormation) {
  deployAndInterrupt("[corbelix deploy-stage execute-change-set, ./hold.sh]");
  EXPECT_EQ(reportedStatuses(), std::vector<std::string>{"successful "});
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
}

// A step that asks a question and keeps the answer.
const char* const askScript = "#!/bin/sh\nprintf 'Which colour? '\nread -r colour\necho \"$colour\" > answer\n";

// On a terminal, a step of the user's corbelix.deployspec.yaml that asks a question
// reads what the user types, also after a stop typed there (Ctrl-Z: with
// no shell to stop it, the program goes on with the step at once), and the
// other steps and tools run as they do without one.
TEST_F(DeployV2, StepReadsTheTerminal) {
  testsupport::FakeSam sam;
  project.Write("template.yaml", samTemplate);
  project.Write("corbelix.deployspec.yaml", specWith("[./ask.sh, corbelix deploy-stage setup]",
                                                    "[corbelix deploy-stage execute-change-set]"));
  project.Write("ask.sh", askScript, 0755);
  testsupport::PtyOptions o;
  o.args = localDeploy;
  o.env = env(sam.BinDir());
  for (auto& [k, v] : sam.Env())
    if (k != "PATH") o.env[k] = v;
  o.cwd = project.path();
  o.steps = {{"Which colour? ", "\x1a"}, {"^Z", "teal\n"}};
  o.timeoutSeconds = 300;
  testsupport::PtyResult r = testsupport::RunOnPty(o);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.stepsDone);
  EXPECT_EQ(project.Read("answer"), "teal\n");
  expectCreated();
}

// An interrupt typed while a step holds the terminal reaches the step and
// ends the deployment as interrupted.
TEST_F(DeployV2, InterruptTypedWhileAStepReadsEndsTheDeployment) {
  project.Write("template.yaml", samTemplate);
  project.Write("corbelix.deployspec.yaml", "stages:\n  setup: [./ask.sh]\n");
  project.Write("ask.sh", askScript, 0755);
  testsupport::PtyOptions o;
  o.args = localDeploy;
  o.env = env();
  o.cwd = project.path();
  o.steps = {{"Which colour? ", "\x03"}};
  testsupport::PtyResult r = testsupport::RunOnPty(o);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.output;
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/answer"));
  auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  ASSERT_EQ(reports.size(), 1u) << r.output;
  EXPECT_EQ(json::parse(reports[0].body).value("message", ""), "Deployment interrupted by signal SIGINT");
}

// A stack built by a sam tool older than 1.20, which builds no nested
// stacks: the program builds each template itself, children first, and
// the parent's build finds its children built.
class OwnNestingDeployV2 : public DeployV2 {
 protected:
  void SetUp() override {
    DeployV2::SetUp();
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","codebuildSamCliVersion":"1.13.0"})"));
  }
  testsupport::RunResult deployTree(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) project.Write(path, text);
    auto init = testsupport::Run({{"init", "--deploy-spec"}, env(), "", project.path()});
    EXPECT_EQ(init.status, 0) << init.out << init.err;
    testsupport::EnvOverrides e = env(sam.BinDir());
    for (auto& [k, v] : sam.Env())
      if (k != "PATH") e[k] = v;
    e["FAKE_SAM_ARTIFACTS"] = "1";
    e["FAKE_SAM_NESTED_BUILD"] = "0";
    e["FAKE_SAM_VERSION"] = "1.13.0";
    return deploy({"-t", "template.yaml"}, e);
  }
  std::vector<std::string> builtTemplates() {
    std::vector<std::string> out;
    for (const auto& run : sam.Runs())
      if (run.args.at(0) == "build") out.push_back(run.args.at(2));
    return out;
  }
  // The code each function of the deployed tree was given: the entry names
  // of its uploaded archive, by the templates' logical IDs from the top
  // ("B/Fn"), as the packaged templates in the assets bucket name them.
  std::map<std::string, std::string> deployedCode() {
    std::map<std::string, std::string> out;
    walkPackaged(project.Read(".corbelix/packaged-template.yaml"), "", out);
    return out;
  }
  testsupport::FakeSam sam;

 private:
  void walkPackaged(const std::string& text, const std::string& at, std::map<std::string, std::string>& out) {
    static const std::regex code("CodeUri: s3://assets/(\\S+)");
    static const std::regex nested("Location: https://s3.us-east-1.amazonaws.com/assets/(\\S+)");
    // The resources' bodies, by logical ID: "  Id:" lines under "Resources:"
    // and the deeper lines after each.
    std::map<std::string, std::string> bodies;
    std::istringstream lines(text);
    std::string line, section, id;
    while (std::getline(lines, line)) {
      if (!line.empty() && line[0] != ' ') {
        section = line;
        id.clear();
      } else if (section == "Resources:" && line.rfind("  ", 0) == 0 && line[2] != ' ') {
        id = line.substr(2, line.size() - 3);
      } else if (!id.empty()) {
        bodies[id] += line + "\n";
      }
    }
    for (const auto& [name, body] : bodies) {
      std::smatch m;
      if (std::regex_search(body, m, code)) {
        std::string zip = object("assets", m[1].str());
        std::string names;
        for (const char* file : {"a.js", "b.js", "other.js", "app.js"})
          if (zip.find(file) != std::string::npos) names += file;
        out[at + name] = names;
      } else if (std::regex_search(body, m, nested)) {
        walkPackaged(object("assets", m[1].str()), at + name + "/", out);
      }
    }
  }
};

std::string fnTemplate(const std::string& code, const std::string& handler) {
  return "Transform: AWS::Serverless-2016-10-31\nResources:\n"
         "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
         "      CodeUri: " +
         code + "\n      Handler: " + handler + ".handler\n      Runtime: nodejs18.x\n";
}

// Both templates have a function Fn: the second one's code goes into a
// directory of its own beside the first one's.
TEST_F(OwnNestingDeployV2, TwoNestedTemplatesInOneDirectory) {
  auto r = deployTree({{"template.yaml",
                        "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                        "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                        "  A:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: stacks/a.yaml\n"
                        "  B:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: stacks/b.yaml\n"},
                       {"stacks/a.yaml", fnTemplate("a-src", "a")},
                       {"stacks/b.yaml", fnTemplate("b-src", "b")},
                       {"stacks/a-src/a.js", "exports.handler = async () => 'a';\n"},
                       {"stacks/b-src/b.js", "exports.handler = async () => 'b';\n"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(builtTemplates(), (std::vector<std::string>{".corbelix/stacks/a.yaml", ".corbelix/stacks/b.yaml",
                                                        ".corbelix/template.yaml"}));
  EXPECT_EQ(deployedCode(), (std::map<std::string, std::string>{{"A/Fn", "a.js"}, {"B/Fn", "b.js"}}));
  expectCreated();
}

// The nested template beside the root template nests one of its own.
TEST_F(OwnNestingDeployV2, NestedTemplateBesideTheRootTemplate) {
  auto r = deployTree({{"template.yaml",
                        "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                        "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                        "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                        "      CodeUri: src\n      Handler: app.handler\n      Runtime: nodejs18.x\n"
                        "  Other:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: other.yaml\n"},
                       {"other.yaml",
                        fnTemplate("other-src", "other") +
                            "  Deeper:\n    Type: AWS::Serverless::Application\n    Properties:\n"
                            "      Location: deeper/a.yaml\n"},
                       {"deeper/a.yaml", fnTemplate("a-src", "a")},
                       {"src/app.js", "exports.handler = async () => 'root';\n"},
                       {"other-src/other.js", "exports.handler = async () => 'other';\n"},
                       {"deeper/a-src/a.js", "exports.handler = async () => 'a';\n"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(builtTemplates(), (std::vector<std::string>{".corbelix/deeper/a.yaml", ".corbelix/other.yaml",
                                                        ".corbelix/template.yaml"}));
  EXPECT_EQ(deployedCode(), (std::map<std::string, std::string>{
                                {"Fn", "app.js"}, {"Other/Fn", "other.js"}, {"Other/Deeper/Fn", "a.js"}}));
  expectCreated();
}

// sam builds no layer without a build method: the built template names its
// files from the build directory, and still finds them once it has taken
// the place of the template beside the root template.
TEST_F(OwnNestingDeployV2, UnbuiltLayerBesideTheRootTemplate) {
  auto r = deployTree({{"template.yaml",
                        "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                        "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                        "  Other:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: other.yaml\n"},
                       {"other.yaml",
                        fnTemplate("other-src", "other") +
                            "  Libs:\n    Type: AWS::Serverless::LayerVersion\n    Properties:\n"
                            "      ContentUri: other-layer\n"},
                       {"other-src/other.js", "exports.handler = async () => 'other';\n"},
                       {"other-layer/util.js", "module.exports = 1;\n"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  std::string packaged = project.Read(".corbelix/build/packaged-templates/other.yaml");
  ASSERT_TRUE(std::regex_search(packaged, m, std::regex("ContentUri: s3://assets/(\\S+)"))) << packaged;
  EXPECT_NE(object("assets", m[1].str()).find("util.js"), std::string::npos);
  expectCreated();
}

json resourceAt(const json& tmpl, const std::string& cdkPath);

class ToolDeployV2 : public DeployV2 {
 protected:
  void SetUp() override {
    if (!buildV2test::toolsInstalled())
      GTEST_FAIL() << "no cdk and sls in " << buildV2test::toolsDir() << ": run scripts/setup";
    DeployV2::SetUp();
  }
  void copyFixture(const std::string& name) {
    std::filesystem::copy(buildV2test::testdata(name), project.path(), std::filesystem::copy_options::recursive);
  }
  testsupport::EnvOverrides toolEnv() {
    testsupport::EnvOverrides e = env(buildV2test::toolsBin());
    for (auto& [k, v] : buildV2test::toolEnv(home.path())) e[k] = v;
    return e;
  }
  // The CDK app with what cdk bootstrap leaves in an account (the
  // template's BootstrapVersion parameter reads it) and a
  // corbelix.deployspec.yaml, which takes CDK to this pipeline.
  void prepareCdkApp(const std::string& fixture = "cdk-app") {
    copyFixture(fixture);
    aws::ServiceClient ssm(session(), aws::ServiceInfo{"SSM", "ssm", "ssm", false});
    auto put = aws::JsonCall(ssm, "AmazonSSM", "PutParameter",
                             {{"Name", "/cdk-bootstrap/hnb659fds/version"}, {"Value", "21"}, {"Type", "String"}});
    ASSERT_TRUE(put.ok()) << put.error().message;
    writeDeploySpec();
  }
  // The app with every kind of asset; the prebuilt archives its AssetsStack
  // names are empty.
  void prepareAssetsApp() {
    prepareCdkApp("cdk-assets-app");
    project.Write("prebuilt/bundle.zip", "");
    project.Write("prebuilt/app.jar", "");
  }
  // The object that the code location (a function's Code, a layer's
  // Content) of the resource at the construct path names, which must be in
  // the assets bucket.
  std::string codeAt(const json& tmpl, const std::string& cdkPath, const char* property = "Code") {
    json location = resourceAt(tmpl, cdkPath)["Properties"][property];
    EXPECT_EQ(location.value("S3Bucket", ""), "assets") << cdkPath;
    return object("assets", location.value("S3Key", ""));
  }
  testsupport::TempDir home;
};

TEST_F(ToolDeployV2, CdkAppWithTheBuiltInSpecification) {
  prepareCdkApp();
  auto r = deploy({"-t", "AppStack", "--framework", "cdk"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectStages(r.out);
  std::string packaged = ".corbelix/build/packaged-AppStack.template.json";
  EXPECT_EQ(object("assets", md5Key(packaged)), project.Read(packaged));
  // The code asset, zipped, under the key the build gave the function.
  json tmpl = json::parse(project.Read(packaged));
  std::string codeKey = tmpl["Resources"]["Hello4A628BD4"]["Properties"]["Code"]["S3Key"];
  EXPECT_TRUE(std::regex_match(codeKey, std::regex(prefix + "[0-9a-f]{64}\\.zip"))) << codeKey;
  EXPECT_EQ(object("assets", codeKey).rfind("PK", 0), 0u);
  // The Number parameter the function's memory size refers to goes with it,
  // its default as cdk wrote it.
  EXPECT_EQ(tmpl["Resources"]["Hello4A628BD4"]["Properties"]["MemorySize"], json({{"Ref", "Memory"}}));
  EXPECT_EQ(tmpl["Parameters"]["Memory"], json({{"Type", "Number"}, {"Default", 256}}));
  expectDeploymentInfo(project.Read(packaged));
  expectCreated();
  auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok());
  std::map<std::string, std::string> parameters;
  for (const auto& p : stack->Stacks.at(0).Parameters) parameters[p.ParameterKey] = p.ParameterValue.value_or("");
  EXPECT_EQ(parameters["Memory"], "256");
}

TEST_F(ToolDeployV2, ServerlessServiceWithTheBuiltInSpecification) {
  copyFixture("sls-service");
  auto r = deploy({"-t", "serverless.yml", "--framework", "serverless"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectStages(r.out);
  std::string packaged = ".corbelix/build/cloudformation-template-update-stack.json";
  EXPECT_EQ(object("assets", md5Key(packaged)), project.Read(packaged));
  EXPECT_EQ(object("assets", prefix + "app.zip"), project.Read(".corbelix/build/app.zip"));
  expectDeploymentInfo(project.Read(packaged));
  expectCreated();
}

// The service directory holds the work folder: what the framework packages
// never takes it in, so an unchanged service packages the same files on
// every deploy (and CloudFormation finds no changes the second time).
TEST_F(ToolDeployV2, ServerlessPackageLeavesTheWorkFolderOut) {
  copyFixture("sls-service");
  auto r = deploy({"-t", "serverless.yml", "--framework", "serverless"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string first = project.Read(".corbelix/build/app.zip");
  EXPECT_NE(first.find("handler.js"), std::string::npos);
  EXPECT_EQ(first.find(".corbelix"), std::string::npos);
  EXPECT_EQ(object("assets", prefix + "app.zip"), first);

  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(false)));
  r = deploy({"-t", "serverless.yml", "--framework", "serverless"}, toolEnv());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("There is nothing to deploy: CloudFormation stack app-prod-cf is up to date\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(project.Read(".corbelix/build/app.zip"), first);
}

// CI names the organisation in the environment and gives no template: the
// stack record names it.
TEST_F(ToolDeployV2, CdkStackNamedByTheStackRecord) {
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","templatePath":"AppStack"})"));
  prepareCdkApp();
  auto r = deploy({"--framework", "cdk"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Using template at AppStack\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(project.path() + "/.corbelix/build/packaged-AppStack.template.json"));
  expectCreated();
}

// The resource of the template whose construct path cdk recorded.
json resourceAt(const json& tmpl, const std::string& cdkPath) {
  for (const auto& [id, resource] : tmpl["Resources"].items())
    if (resource.contains("Metadata") && resource["Metadata"].value("aws:cdk:path", "") == cdkPath) return resource;
  ADD_FAILURE() << "no resource " << cdkPath;
  return json::object();
}

// The objects a template names under the deployment's prefix: keys and
// s3:// or https:// locations, wherever they stand.
void namedObjects(const json& v, std::vector<std::string>& keys) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (size_t at = s.find(prefix); at != std::string::npos) keys.push_back(s.substr(at));
  }
  if (v.is_structured())
    for (const auto& item : v) namedObjects(item, keys);
}

// One deployment of a stack with an asset of every kind the constructs
// make. Every object the templates name is in the assets bucket, as the CDK
// would have published it; no template names the bootstrap bucket (the
// fixture's TearDown looks at every uploaded template for that too).
TEST_F(ToolDeployV2, CdkAssetsOfEveryKindDeployFromTheAssetsBucket) {
  prepareCdkApp("cdk-assets-app");
  project.Write("prebuilt-zip/index.js", "exports.handler = async () => 'prebuilt';\n");
  project.Write("prebuilt-jar/example/Handler.class", "not really a class");
  std::filesystem::create_directories(project.path() + "/prebuilt");
  ASSERT_TRUE(utils::CreateZip(project.path() + "/prebuilt-zip", project.path() + "/prebuilt/bundle.zip").ok());
  ASSERT_TRUE(utils::CreateZip(project.path() + "/prebuilt-jar", project.path() + "/prebuilt/app.jar").ok());
  auto r = deploy({"-t", "AssetsStack", "--framework", "cdk"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();

  // The change set's templates: the packaged top one and the nested ones
  // its TemplateURLs name, as uploaded.
  const std::string url = "https://s3.us-east-1.amazonaws.com/assets/";
  std::map<std::string, json> templates;
  std::string packaged = project.Read(".corbelix/build/packaged-AssetsStack.template.json");
  EXPECT_EQ(packaged.find("cdk-hnb659fds"), std::string::npos);
  templates["AssetsStack"] = json::parse(packaged);
  auto nested = [&](const json& parent, const std::string& cdkPath) {
    std::string location = resourceAt(parent, cdkPath)["Properties"].value("TemplateURL", "");
    EXPECT_EQ(location.rfind(url + prefix, 0), 0u) << location;
    EXPECT_TRUE(location.size() > 9 && location.compare(location.size() - 9, 9, ".template") == 0) << location;
    std::string body = object("assets", location.substr(std::min(location.size(), url.size())));
    json tmpl = json::parse(body, nullptr, false);
    EXPECT_TRUE(tmpl.is_object()) << location << ": " << body;
    return templates[cdkPath] = tmpl;
  };
  json inner = nested(templates["AssetsStack"], "AssetsStack/Inner.NestedStack/Inner.NestedStackResource");
  json deeper = nested(inner, "AssetsStack/Inner/Deeper.NestedStack/Deeper.NestedStackResource");
  for (const auto& [name, tmpl] : templates) {
    std::vector<std::string> keys;
    namedObjects(tmpl, keys);
    for (const auto& key : keys) EXPECT_NE(object("assets", key), "<missing>") << name << ": " << key;
  }
  const json& top = templates["AssetsStack"];
  {
    SCOPED_TRACE("a function with a layer: the layer's folder, zipped");
    EXPECT_NE(codeAt(top, "AssetsStack/Libs/Resource", "Content").find("nodejs/util.js"), std::string::npos);
    EXPECT_NE(codeAt(top, "AssetsStack/WithLayer/Resource").find("index.js"), std::string::npos);
  }
  {
    SCOPED_TRACE("prebuilt archives go up as they are");
    EXPECT_EQ(codeAt(top, "AssetsStack/FromZip/Resource"), project.Read("prebuilt/bundle.zip"));
    EXPECT_EQ(codeAt(top, "AssetsStack/FromJar/Resource"), project.Read("prebuilt/app.jar"));
  }
  {
    SCOPED_TRACE("a file asset the function finds through its environment");
    json vars = resourceAt(top, "AssetsStack/Reader/Resource")["Properties"]["Environment"]["Variables"];
    EXPECT_EQ(vars["BUCKET"], "assets");
    std::string key = vars.value("KEY", "");
    EXPECT_EQ(object("assets", key), "hello from an asset\n");
    EXPECT_EQ(vars["URL"], "s3://assets/" + key);
  }
  {
    SCOPED_TRACE("a bucket deployment: its provider's code and its source");
    json props = resourceAt(top, "AssetsStack/Site/CustomResource/Default")["Properties"];
    EXPECT_EQ(props["SourceBucketNames"], json({"assets"}));
    EXPECT_NE(object("assets", props["SourceObjectKeys"].at(0).get<std::string>()).find("index.html"),
              std::string::npos);
    for (const auto& [id, resource] : top["Resources"].items()) {
      if (resource.value("Type", "") != "AWS::Lambda::Function" ||
          resource["Metadata"].value("aws:cdk:path", "").find("Custom::CDKBucketDeployment") == std::string::npos)
        continue;
      EXPECT_EQ(object("assets", resource["Properties"]["Code"].value("S3Key", "")).rfind("PK", 0), 0u) << id;
    }
  }
  {
    SCOPED_TRACE("nested stacks, one inside the other, with functions of their own");
    EXPECT_NE(codeAt(inner, "AssetsStack/Inner/Fn/Resource").find("index.js"), std::string::npos);
    EXPECT_NE(codeAt(deeper, "AssetsStack/Inner/Deeper/Fn/Resource").find("index.js"), std::string::npos);
  }
  {
    SCOPED_TRACE("inline code keeps its text and gets no location");
    EXPECT_EQ(resourceAt(top, "AssetsStack/Inline/Resource")["Properties"]["Code"],
              json({{"ZipFile", "exports.handler = async () => \"inline\";"}}));
  }
}

// The packaged copy of the template of the stack cdk synth wrote in the
// assembly directory (below the work folder's build directory), relative
// to the project.
std::string packagedCopy(const std::string& project, const std::string& assembly, const std::string& stackPrefix) {
  const std::string dir = ".corbelix/build/" + assembly;
  for (const auto& entry : std::filesystem::directory_iterator(project + "/" + dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("packaged-" + stackPrefix, 0) == 0 && name.find(".nested.") == std::string::npos)
      return dir + "/" + name;
  }
  ADD_FAILURE() << "no packaged copy of " << stackPrefix << " in " << dir;
  return "";
}

// A stack of a stage, as every CDK Pipelines app holds them, named as cdk
// synth takes it: its template and assets are those of the stage's nested
// cloud assembly.
TEST_F(ToolDeployV2, CdkStackOfAStage) {
  prepareAssetsApp();
  auto r = deploy({"-t", "Prod/ShopApi", "--framework", "cdk"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  const std::string text = project.Read(packagedCopy(project.path(), "assembly-Prod", "ProdShopApi"));
  EXPECT_EQ(object("assets", prefix + platform::Hex(platform::Md5(text)) + ".template"), text);
  json tmpl = json::parse(text);
  EXPECT_NE(codeAt(tmpl, "Prod/ShopApi/Libs/Resource", "Content").find("nodejs/util.js"), std::string::npos);
  EXPECT_NE(codeAt(tmpl, "Prod/ShopApi/Orders/Resource").find("index.js"), std::string::npos);
}

// A stack under a plain construct on the legacy synthesizer, which names
// every asset through parameters: each of them is uploaded, and the
// templates name the uploads instead of the parameters.
TEST_F(ToolDeployV2, CdkLegacySynthesizerUploadsEveryAsset) {
  prepareAssetsApp();
  auto r = deploy({"-t", "Group/Legacy", "--framework", "cdk"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();

  const std::string url = "https://s3.us-east-1.amazonaws.com/assets/";
  const std::string packaged = project.Read(packagedCopy(project.path(), "", "GroupLegacy"));
  json top = json::parse(packaged);
  json inner;
  {
    std::string location =
        resourceAt(top, "Group/Legacy/Inner.NestedStack/Inner.NestedStackResource")["Properties"].value("TemplateURL", "");
    ASSERT_EQ(location.rfind(url + prefix, 0), 0u) << location;
    std::string body = object("assets", location.substr(url.size()));
    inner = json::parse(body, nullptr, false);
    ASSERT_TRUE(inner.is_object()) << body;
  }
  // No reference to an asset parameter is left (the nested stack's own
  // parameters take the values), and none is declared.
  std::function<bool(const json&)> refersToAssetParameter = [&](const json& v) {
    if (v.is_object() && v.size() == 1 && v.contains("Ref") && v["Ref"].is_string() &&
        v["Ref"].get<std::string>().rfind("AssetParameters", 0) == 0)
      return true;
    if (v.is_structured())
      for (const auto& item : v)
        if (refersToAssetParameter(item)) return true;
    return false;
  };
  EXPECT_EQ(top["Parameters"], json::object());
  for (const json* tmpl : {&top, &inner}) {
    EXPECT_FALSE(refersToAssetParameter(*tmpl)) << tmpl->dump();
    std::vector<std::string> keys;
    namedObjects(*tmpl, keys);
    // The nested stack's parameters are the legacy synthesizer's
    // "<prefix>||<key>" texts.
    for (const auto& key : keys)
      if (key.find("||") == std::string::npos) EXPECT_NE(object("assets", key), "<missing>") << key;
  }
  EXPECT_NE(codeAt(top, "Group/Legacy/Libs/Resource", "Content").find("nodejs/util.js"), std::string::npos);
  EXPECT_NE(codeAt(top, "Group/Legacy/Reader/Resource").find("index.js"), std::string::npos);
  EXPECT_EQ(codeAt(top, "Group/Legacy/Site/AwsCliLayer/Resource", "Content").rfind("PK", 0), 0u);
  EXPECT_NE(codeAt(inner, "Group/Legacy/Inner/Fn/Resource").find("index.js"), std::string::npos);
  json vars = resourceAt(top, "Group/Legacy/Reader/Resource")["Properties"]["Environment"]["Variables"];
  EXPECT_EQ(vars["BUCKET"], "assets");
  EXPECT_EQ(object("assets", vars.value("KEY", "")), "hello from an asset\n");
  json site = resourceAt(top, "Group/Legacy/Site/CustomResource/Default")["Properties"];
  EXPECT_EQ(site["SourceBucketNames"], json({"assets"}));
  EXPECT_NE(object("assets", site["SourceObjectKeys"].at(0).get<std::string>()).find("index.html"),
            std::string::npos);
  for (const auto& [id, resource] : top["Resources"].items())
    if (resource.value("Type", "") == "AWS::Lambda::Function" &&
        resource["Metadata"].value("aws:cdk:path", "").find("Custom::CDKBucketDeployment") != std::string::npos)
      EXPECT_NE(object("assets", resource["Properties"]["Code"].value("S3Key", "")).find("index.py"),
                std::string::npos)
          << id;
}

// Docker would build the image: the build stops, naming it, before anything
// is uploaded.
TEST_F(ToolDeployV2, CdkContainerImageStopsBeforeAnyUpload) {
  prepareAssetsApp();
  auto r = deploy({"-t", "ImageStack", "--framework", "cdk"}, toolEnv());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("CDK stack 'ImageStack' has the container image asset 'Container/AssetImage'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("local deployments cannot build it"), std::string::npos) << r.err;
  aws::RestRequest list;
  list.query = {{"list-type", "2"}};
  auto listed = aws::RestXmlCall(aws::ServiceClient(session(), aws::S3Service()), "assets", list);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->body.find("<Key>"), std::string::npos) << listed->body;
  EXPECT_FALSE(aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""}).ok());
}

long groupOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 1));
  char state = 0;
  long ppid = 0, pgrp = -1;
  fields >> state >> ppid >> pgrp;
  return pgrp;
}

// SIGTERM alone, as CI runners send it, while cdk runs the app: the app and
// whatever cdk started for it end with the run.
TEST_F(ToolDeployV2, SigtermDuringCdkSynthLeavesNoProcess) {
  prepareCdkApp("cdk-slow-app");
  testsupport::EnvOverrides e = env(buildV2test::toolsBin());
  for (auto& [k, v] : buildV2test::toolEnv(home.path())) e[k] = v;
  testsupport::BackgroundProcess p({"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive",
                                    "-t", "SlowStack", "--framework", "cdk"},
                                   e, project.path(), home.path());
  const std::string pids = project.path() + "/app.pids";
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
       !(std::filesystem::exists(pids) && project.Read("app.pids").find('\n') != std::string::npos);) {
    ASSERT_TRUE(p.Running()) << p.Out() << p.Err();
    ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Out() << p.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  long app = 0, parent = 0;
  std::istringstream(project.Read("app.pids")) >> app >> parent;
  const long group = groupOf(app);
  ASSERT_GT(group, 0);
  ::kill(p.Pid(), SIGTERM);
  EXPECT_EQ(p.WaitExit(std::chrono::seconds(60)), 128 + SIGTERM) << p.Out() << p.Err();
  EXPECT_FALSE(testsupport::GroupRuns(static_cast<pid_t>(group))) << "app " << app << ", its parent " << parent;
  EXPECT_FALSE(testsupport::GroupRuns(p.Pid()));
}

// A service of a monorepo, deployed from its own folder: what leaves the
// folder (a setting, a layer's path) resolves from it, and the archives
// built elsewhere go up as they are, from the paths the service names.
TEST_F(ToolDeployV2, ServerlessMonorepoServiceWithPrebuiltArchives) {
  copyFixture("sls-monorepo");
  serviceDir = "services/api";
  const std::string service = workDir();
  project.Write("elsewhere/report/report.js", "exports.handler = async () => 'report';\n");
  project.Write("elsewhere/charge/charge.js", "exports.handler = async () => 'charge';\n");
  project.Write("elsewhere/layer/nodejs/pre.js", "module.exports = 'pre';\n");
  std::filesystem::create_directories(service + "/dist");
  for (const char* name : {"report", "charge", "layer"})
    ASSERT_TRUE(utils::CreateZip(project.path() + "/elsewhere/" + name,
                                 service + "/dist/" + (name == std::string("report") ? "service" : name) + ".zip")
                    .ok());
  writeDeploySpec();
  testsupport::EnvOverrides e = toolEnv();
  e["NODE_OPTIONS"] = "--require " + buildV2test::testdata("aws-sdk-endpoint.js");
  auto r = deploy({"-t", "serverless.yml", "--framework", "serverless"}, e);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();

  json tmpl = json::parse(project.Read(serviceDir + "/.corbelix/build/cloudformation-template-update-stack.json"));
  auto code = [&](const std::string& id) {
    const json& props = tmpl["Resources"][id]["Properties"];
    json location = props.contains("Code") ? props["Code"] : props["Content"];
    EXPECT_EQ(location.value("S3Bucket", ""), "assets") << id;
    return object("assets", location.value("S3Key", ""));
  };
  {
    SCOPED_TRACE("what sls packs: the function on its own, the shared layer");
    const std::string hello = code("HelloLambdaFunction");
    EXPECT_EQ(hello, project.Read(serviceDir + "/.corbelix/build/hello.zip"));
    EXPECT_NE(hello.find("src/handler.js"), std::string::npos);
    EXPECT_EQ(hello.find(".corbelix"), std::string::npos);
    const std::string libs = code("LibsLambdaLayer");
    EXPECT_EQ(libs, project.Read(serviceDir + "/.corbelix/build/libs.zip"));
    EXPECT_NE(libs.find("nodejs/lib.js"), std::string::npos);
  }
  {
    SCOPED_TRACE("prebuilt archives of the service, a function and a layer");
    EXPECT_EQ(code("ReportLambdaFunction"), project.Read(serviceDir + "/dist/service.zip"));
    EXPECT_EQ(code("ChargeLambdaFunction"), project.Read(serviceDir + "/dist/charge.zip"));
    EXPECT_EQ(code("PrebuiltLambdaLayer"), project.Read(serviceDir + "/dist/layer.zip"));
  }
  EXPECT_EQ(tmpl["Resources"]["ChargeLambdaFunction"]["Properties"]["Environment"]["Variables"]["TIER"], "gold");
  // The mirror's links to the rest of the file system last only as long
  // as sls runs.
  EXPECT_FALSE(std::filesystem::exists(service + "/.corbelix/.mirror/tree"));
}

TEST_F(ToolDeployV2, ServerlessServiceNamedByTheStackRecord) {
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","templatePath":"./serverless.yml"})"));
  copyFixture("sls-service");
  auto r = deploy({"--framework", "serverless"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Using template at serverless.yml\n"), std::string::npos) << r.out;
  expectCreated();
}

}  // namespace
