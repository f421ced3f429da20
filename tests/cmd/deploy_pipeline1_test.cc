// A whole `deploy --strategy local` of a SAM project with a nested
// application through the in-process pipeline, run by the built binary
// against moto, the fake service and the fake sam in
// its artefact mode: the change set made, executed and followed, the
// objects in the assets bucket, the override scripts' documents in both
// nesting modes, a second deployment without changes, and a container
// function outside git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/session.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "planted_secrets.h"
#include "readme.h"
#include "platform/digest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::FakeReply;

const char* topTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Resources:\n"
    "  Topic:\n    Type: AWS::SNS::Topic\n"
    "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      CodeUri: src\n      Handler: app.handler\n      Runtime: nodejs18.x\n"
    "  Api:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: api/template.yaml\n";
const char* apiTemplate =
    "Resources:\n"
    "  ApiFn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      CodeUri: code\n      Handler: h.main\n      Runtime: nodejs18.x\n"
    "  Queue:\n    Type: AWS::SQS::Queue\n";

// Each phase without a default action gets a script that logs its document.
const char* const loggedPhases[] = {"prebuild", "postbuild", "prepackage", "postpackage", "postsubmitchangeset"};

struct S3Object {
  std::string body, encryption, kmsKey;
};

class Pipeline1Deploy : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override {
    // Unsigned: moto's signature check refuses every S3 key with a colon
    // (botocore's own requests too), and the start time in the keys has
    // them.
    startPeers();
    makeBucket("assets");
    createNotificationTopic();
    project.Write("template.yaml", topTemplate);
    project.Write("src/app.js", "exports.handler = async () => 1;\n");
    project.Write("api/template.yaml", apiTemplate);
    project.Write("api/code/h.js", "exports.main = async () => 2;\n");
    for (const char* phase : loggedPhases)
      project.Write(std::string("deployHooks/corbelix.") + phase + ".sh",
                    std::string("#!/bin/sh\nprintf '%s %s\\n' ") + phase + " \"$1\" >> hooks.log\n", 0755);
  }
  testsupport::RunResult deployWithSam(std::vector<std::string> args = {}, testsupport::EnvOverrides extra = {},
                                       bool templateOption = true) {
    if (templateOption) args.insert(args.begin(), {"-t", "template.yaml"});
    extra["PATH"] = sam.PathWith(*env()["PATH"]);
    extra["FAKE_SAM_RECORD_DIR"] = *sam.Env()["FAKE_SAM_RECORD_DIR"];
    extra["FAKE_SAM_ARTIFACTS"] = "1";
    return deploy(args, extra);
  }
  std::map<std::string, S3Object> objects() {
    aws::ServiceClient client(session(), aws::S3Service());
    aws::RestRequest list;
    list.query = {{"list-type", "2"}};
    auto listed = aws::RestXmlCall(client, "assets", list);
    EXPECT_TRUE(listed.ok()) << (listed.ok() ? "" : listed.error().message);
    std::map<std::string, S3Object> out;
    if (!listed.ok()) return out;
    pugi::xml_document doc;
    doc.load_string(listed->body.c_str());
    for (pugi::xml_node c : doc.child("ListBucketResult").children("Contents")) {
      std::string key = c.child_value("Key");
      auto got = aws::S3(session()).GetObject({"assets", key});
      EXPECT_TRUE(got.ok()) << key;
      if (got.ok()) out[key] = {got->Body, got->ServerSideEncryption, got->SSEKMSKeyId};
    }
    return out;
  }
  // The documents the override scripts saw, as "<phase> <templatePath>
  // <isTopLevel>" lines, and the last document whole.
  std::vector<std::string> hookLines(json* last = nullptr) {
    std::vector<std::string> lines;
    std::string log = project.Read("hooks.log");
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      std::string line = log.substr(at, end - at);
      at = end + 1;
      size_t blank = line.find(' ');
      json doc = json::parse(line.substr(blank + 1));
      lines.push_back(line.substr(0, blank) + " " + doc["templatePath"].get<std::string>() + " " +
                      (doc["isTopLevel"].get<bool>() ? "top" : "nested"));
      if (last) *last = doc;
    }
    return lines;
  }
  std::string stackStatus() {
    auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
    return stack.ok() ? stack->Stacks.at(0).StackStatus : stack.error().message;
  }
  testsupport::FakeSam sam;
};

const std::string prefix = "deployments/prod/app/2024-05-01T10:00:00Z/";
const std::string functions = "deployments/prod/app/functions/";

TEST_F(Pipeline1Deploy, NestedApplicationIsBuiltPackagedAndDeployedThenASecondRunFindsNoChanges) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  auto r = deployWithSam();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n"), std::string::npos) << r.out;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");

  // The sam tool nests the stacks: one build, the nested template packaged
  // from its build folder, then the top.
  auto runs = sam.Runs();
  std::vector<std::vector<std::string>> args;
  for (const auto& run : runs)
    if (run.args.at(0) != "--version") args.push_back(run.args);
  const std::vector<std::string> packageTail = {"--region", "us-east-1", "--s3-bucket", "assets", "--s3-prefix",
                                                "deployments/prod/app/functions", "--kms-key-id", "alias/aws/s3",
                                                "--output-template-file", ".aws-sam/build/packaged-template.yaml"};
  std::vector<std::string> nestedPackage = {"package", "--template-file", ".aws-sam/build/Api/template.yaml"};
  nestedPackage.insert(nestedPackage.end(), packageTail.begin(), packageTail.end());
  std::vector<std::string> topPackage = {"package", "--template-file", ".aws-sam/build/template.yaml"};
  topPackage.insert(topPackage.end(), packageTail.begin(), packageTail.end());
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], (std::vector<std::string>{"build", "--template", ".corbelix/template.yaml", "--region",
                                               "us-east-1", "--base-dir", ".", "--parallel"}));
  EXPECT_EQ(args[1], nestedPackage);
  EXPECT_EQ(args[2], topPackage);
  EXPECT_EQ(runs.back().env.at("AWS_ACCESS_KEY_ID"), keyId);
  EXPECT_EQ(runs.back().env.count("AWS_SESSION_TOKEN"), 0u);  // the keys have none

  // Every object is encrypted with the S3 key; packaged templates are named
  // by their MD5, the top one is the change set's template.
  auto objs = objects();
  const std::string top = project.Read(".aws-sam/build/packaged-template.yaml");
  const std::string topKey = prefix + platform::Hex(platform::Md5(top)) + ".template";
  std::set<std::string> templatesHere, templatesBySam, codeBySam;
  for (const auto& [key, o] : objs) {
    EXPECT_EQ(o.encryption, "aws:kms") << key;
    EXPECT_EQ(o.kmsKey, "alias/aws/s3") << key;
    std::string name = key.substr(key.rfind('/') + 1);
    std::string md5 = platform::Hex(platform::Md5(o.body));
    if (key.rfind(prefix, 0) == 0 && name != "deployment.json") {
      EXPECT_EQ(name, md5 + ".template") << key;
      templatesHere.insert(key);
    } else if (key.rfind(functions, 0) == 0) {
      EXPECT_EQ(name.substr(0, 32), md5) << key;
      (name.size() > 32 ? templatesBySam : codeBySam).insert(md5);
    } else if (name != "deployment.json") {
      ADD_FAILURE() << "unexpected object " << key;
    }
  }
  ASSERT_EQ(objs.count(topKey), 1u) << topKey;
  EXPECT_EQ(objs[topKey].body, top);
  EXPECT_EQ(templatesHere.size(), 2u);  // the nested and the top template
  EXPECT_EQ(codeBySam.size(), 2u);      // two functions' code
  ASSERT_EQ(templatesBySam.size(), 1u);
  // The nested template the program uploaded is the one sam packaged.
  EXPECT_EQ(templatesHere.count(prefix + *templatesBySam.begin() + ".template"), 1u);
  EXPECT_NE(top.find("Location: https://s3.us-east-1.amazonaws.com/assets/" + functions + *templatesBySam.begin() +
                     ".template"),
            std::string::npos)
      << top;
  ASSERT_EQ(objs.count(prefix + "deployment.json"), 1u);
  json info = json::parse(objs[prefix + "deployment.json"].body);
  EXPECT_EQ(info["stack"], project.Read("template.yaml"));
  EXPECT_EQ(info["nested"]["Api"]["stack"], project.Read("api/template.yaml"));

  // The change set the file names is the one executed and reported.
  const std::string changeSetInfo = project.Read(".corbelix/changeset.info");
  const std::string changeSetID = changeSetInfo.substr(0, changeSetInfo.find('\n'));
  EXPECT_NE(r.out.find("Change Set ARN:  " + changeSetID + "\n"), std::string::npos) << r.out;
  auto started = service.RequestsTo("POST", "/stacks/org1/app/preparelocal");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(json::parse(started[0].body), json({{"environment", "prod"}, {"reference", "unknown reference"}}));
  auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)["status"], "successful");
  EXPECT_EQ(json::parse(reports[0].body)["changeSetId"], changeSetID);

  // SAM nesting: PreBuild once with the driver's path, Build's neighbours
  // once for the top, the package phases per template, children first.
  json last;
  EXPECT_EQ(hookLines(&last), (std::vector<std::string>{
                                  "prebuild template.yaml nested", "postbuild template.yaml top",
                                  "prepackage api/template.yaml nested", "postpackage api/template.yaml nested",
                                  "prepackage template.yaml top", "postpackage template.yaml top",
                                  "postsubmitchangeset template.yaml top"}));
  EXPECT_EQ(last,
            json::parse(R"({"stackName":"app","environmentName":"prod","EphemeralID":"",)"
                        R"("templatePath":"template.yaml","region":"us-east-1","startTime":"2024-05-01T10:00:00Z",)"
                        R"("s3BucketName":"assets","s3BucketNameUsEast1":"assets-use1",)"
                        R"("isNewCloudFormationStack":true,"cloudFormationStackName":"app-prod-cf",)"
                        R"("isTopLevel":true,"awsProfile":"","awsAccountId":"123456789012",)"
                        R"("awsAccessKeyId":")" +
                        keyId + R"(","awsSecretAccessKey":"","awsSessionToken":null})"));

  // Again with the same project: CloudFormation finds no changes, so there
  // is nothing to deploy. The run says so in one line and ends with status
  // 0; the prepare is reported with CloudFormation's reason, the empty
  // change set is deleted, the file still names the first change set and
  // nothing is left half-written in the work directory.
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(false)));
  service.ClearRequests();
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(project.path() + "/.corbelix")) before.insert(e.path().filename());
  r = deployWithSam();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nThere is nothing to deploy: CloudFormation stack app-prod-cf is up to date\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Executing Changeset Phase"), std::string::npos) << r.out;
  EXPECT_EQ(project.Read(".corbelix/changeset.info"), changeSetInfo);
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(project.path() + "/.corbelix")) after.insert(e.path().filename());
  EXPECT_EQ(after, before);
  const std::string failure =
      "ERROR: SubmitChangeset phase failed: Change set creation failed: The submitted information didn't contain "
      "changes. Submit different information to create a change set.\n\n";
  reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body),
            json({{"status", "failed"}, {"environment", "prod"}, {"message", failure}}));
  // The name now finds only the first, executed change set.
  aws::DescribeChangeSetInput left;
  left.ChangeSetName = "app-prod-cf-tag-1";
  left.StackName = "app-prod-cf";
  auto described = aws::CloudFormation(session()).DescribeChangeSet(left);
  EXPECT_NE(described.ok() ? described->Status : "", "FAILED");
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
}

// No sam on PATH: the build fails, whether or not it asks sam's version
// first, and the service hears of it, so no prepare stays open there.
TEST_F(Pipeline1Deploy, MissingSamFailsTheReportedBuild) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  const std::vector<std::vector<std::string>> options = {{}, {"--no-parallel"}};
  for (const std::vector<std::string>& extra : options) {
    service.ClearRequests();
    std::vector<std::string> args = {"-t", "template.yaml"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = deploy(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: Build phase failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sam"), std::string::npos) << r.err;
    ASSERT_EQ(service.RequestsTo("POST", "/stacks/org1/app/preparelocal").size(), 1u);
    auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    EXPECT_EQ(json::parse(reports[0].body).value("status", ""), "failed") << reports[0].body;
  }
}

// As the README shows it.
TEST_F(Pipeline1Deploy, TheReadmesLocalDeploymentDeploysTheProject) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  testsupport::RunOptions o;
  o.args = testsupport::ReadmeCommand("corbelix deploy -n app -e prod --strategy local -t template.yaml --non-interactive");
  o.env = env();
  o.env["PATH"] = sam.PathWith(*env()["PATH"]);
  o.env["FAKE_SAM_RECORD_DIR"] = *sam.Env()["FAKE_SAM_RECORD_DIR"];
  o.env["FAKE_SAM_ARTIFACTS"] = "1";
  o.cwd = project.path();
  o.timeoutSeconds = 300;
  auto r = testsupport::Run(o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n"), std::string::npos) << r.out;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
}

TEST_F(Pipeline1Deploy, OwnNestingWithAProfileGivesTheScriptsNoKeys) {
  // A stack built by an old sam tool: the program nests the stacks itself.
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","codebuildSamCliVersion":"1.13.0"})"));
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  testsupport::TempDir userHome;
  userHome.Write(".aws/credentials", "[deployer]\naws_access_key_id = " + keyId +
                                         "\naws_secret_access_key = " + secret + "\n");
  home = userHome.path();
  auto r = deployWithSam({"--aws-profile", "deployer"}, {{"CORBELIX_ACCESS_KEY_ID", std::nullopt},
                                                         {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt},
                                                         {"FAKE_SAM_VERSION", "1.13.0"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");

  json last;
  EXPECT_EQ(hookLines(&last),
            (std::vector<std::string>{
                "prebuild api/template.yaml nested", "postbuild api/template.yaml nested",
                "prepackage api/template.yaml nested", "postpackage api/template.yaml nested",
                "prebuild template.yaml top", "postbuild template.yaml top", "prepackage template.yaml top",
                "postpackage template.yaml top", "postsubmitchangeset template.yaml top"}));
  EXPECT_EQ(last["awsProfile"], "deployer");
  EXPECT_EQ(last["awsAccessKeyId"], "");
  EXPECT_EQ(last["awsSecretAccessKey"], "");
  EXPECT_TRUE(last["awsSessionToken"].is_null());

  // Each template built and packaged on its own; the tools get the profile.
  std::vector<std::vector<std::string>> args;
  for (const auto& run : sam.Runs()) {
    if (run.args.at(0) == "--version") continue;
    args.push_back(run.args);
    EXPECT_EQ(run.env.count("AWS_ACCESS_KEY_ID"), 0u);
  }
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], (std::vector<std::string>{"build", "--template", ".corbelix/api/template.yaml", "--region",
                                               "us-east-1", "--base-dir", "api/", "--parallel", "--profile",
                                               "deployer"}));
  EXPECT_EQ(args[1].at(0), "package");
  EXPECT_EQ(args[1].at(2), ".aws-sam/build/template.yaml");
  EXPECT_EQ(args[1].back(), "deployer");
  EXPECT_EQ(args[2].at(2), ".corbelix/template.yaml");
  // The nested work copy holds its packaged form, which the top's package
  // put under the functions prefix.
  const std::string nested = project.Read(".corbelix/api/template.yaml");
  EXPECT_NE(nested.find("CodeUri: s3://assets/deployments/prod/app/functions/"), std::string::npos) << nested;
  auto objs = objects();
  EXPECT_EQ(objs.count(functions + platform::Hex(platform::Md5(nested)) + ".template"), 1u);
  EXPECT_EQ(objs.count(prefix + platform::Hex(platform::Md5(nested)) + ".template"), 1u);
}

// A debug run meets the API secret, the AWS secret key and token and a
// token of the organisation's build environment: none of them reaches the
// output or a child's command line, and the tools and scripts still get
// the keys, in their environment.
TEST_F(Pipeline1Deploy, DebugRunShowsNoSecret) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"DEPLOY_TOKEN":")" + testsupport::kPlantedBuildValue +
                             R"("}}})"));
  project.Write("deployHooks/corbelix.prebuild.sh",
                "#!/bin/sh\nprintf '%s %s\\n' prebuild \"$1\" >> hooks.log\n"
                "printf '%s\\n' \"$AWS_SECRET_ACCESS_KEY\" \"$AWS_SESSION_TOKEN\" > keys.log\n",
                0755);
  auto r = deployWithSam({"--debug"}, testsupport::PlantedCredentials());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
  EXPECT_NE(r.out.find("[DEBUG] Setenv DEPLOY_TOKEN = ********\n"), std::string::npos) << r.out;

  const std::vector<std::string> secrets = testsupport::DeploySecrets();
  testsupport::ExpectNoSecrets(r, secrets);
  testsupport::ExpectNoSecrets("the scripts' arguments", project.Read("hooks.log"), secrets);
  EXPECT_EQ(project.Read("keys.log"), testsupport::kPlantedAwsSecretKey + "\n" + testsupport::kPlantedSessionToken + "\n");
  bool packaged = false;
  for (const auto& run : sam.Runs()) {
    std::string line;
    for (const std::string& arg : run.args) line += arg + " ";
    testsupport::ExpectNoSecrets("sam's arguments", line, secrets);
    if (run.args.at(0) != "package") continue;
    packaged = true;
    EXPECT_EQ(run.env.at("AWS_SECRET_ACCESS_KEY"), testsupport::kPlantedAwsSecretKey);
    EXPECT_EQ(run.env.at("AWS_SESSION_TOKEN"), testsupport::kPlantedSessionToken);
  }
  EXPECT_TRUE(packaged);
}

// CI names the organisation in the environment and gives no template: the
// stack record says where the template and the hooks are.
TEST_F(Pipeline1Deploy, OrganisationFromTheEnvironmentTakesTemplateAndHooksFromTheStackRecord) {
  service.On("GET", "/stacks/org1/app",
             FakeReply::Json(R"({"name":"app","templatePath":"./infra/../sam/template.yaml",)"
                             R"("deploymentHooksDirectory":"sam-hooks"})"));
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  project.Write("sam/template.yaml",
                "Transform: AWS::Serverless-2016-10-31\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: src\n      Handler: app.handler\n      Runtime: nodejs18.x\n");
  project.Write("sam/src/app.js", "exports.handler = async () => 3;\n");
  project.Write("sam-hooks/corbelix.prebuild.sh", "#!/bin/sh\necho from-record >> record-hooks.log\n", 0755);

  auto r = deployWithSam({}, {}, false);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Using template at sam/template.yaml\n"), std::string::npos) << r.out;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
  std::vector<std::string> build;
  for (const auto& run : sam.Runs())
    if (run.args.at(0) == "build") build = run.args;
  ASSERT_GE(build.size(), 3u);
  EXPECT_EQ(build[2], ".corbelix/sam/template.yaml");
  EXPECT_EQ(project.Read("record-hooks.log"), "from-record\n");
  EXPECT_FALSE(fs::exists(project.path() + "/hooks.log"));  // deployHooks is not the stack's
}

TEST_F(Pipeline1Deploy, AContainerFunctionOutsideGitFailsAtTheSourceUpload) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  project.Write("template.yaml",
                "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      PackageType: Image\n      ImageUri: fn:latest\n");
  // The project lies in a temporary folder that no repository holds.
  testsupport::TempDir tmp;
  auto r = deployWithSam({}, {{"GIT_CEILING_DIRECTORIES", fs::path(project.path()).parent_path().string()},
                              {"TMPDIR", tmp.path()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Sources must be uploaded from a git project\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: Upload Repo phase failed: 'git stash' failed: exit status 128\n"
                       "fatal: not a git repository"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("PreBuild Phase"), std::string::npos) << r.out;
  auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body)["status"], "failed");
  EXPECT_TRUE(sam.Runs().empty() || sam.Runs().front().args.at(0) == "--version");
  // No archive left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Inside git the project's sources go up beside the templates and reach
// the stack as its source parameters.
TEST_F(Pipeline1Deploy, AContainerFunctionInGitUploadsTheSources) {
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
  project.Write("template.yaml",
                "Parameters:\n  SourceLocation:\n    Type: String\n  SourceVersion:\n    Type: String\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      PackageType: Image\n      ImageUri: fn:latest\n");
  const std::string git = "cd '" + project.path() +
                          "' && git init -q && git add template.yaml src && "
                          "git -c user.name=t -c user.email=t@example.com commit -qm one";
  ASSERT_EQ(std::system(git.c_str()), 0);
  project.Write("src/app.js", "changed\n");  // a tracked change goes up too
  auto r = deployWithSam({}, {{"GIT_REF", "main"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
  auto objs = objects();
  ASSERT_EQ(objs.count(prefix + "repo.tgz"), 1u);
  EXPECT_EQ(objs[prefix + "repo.tgz"].encryption, "aws:kms");
  EXPECT_EQ(objs[prefix + "repo.tgz"].kmsKey, "alias/aws/s3");
  EXPECT_EQ(objs[prefix + "repo.tgz"].body.substr(0, 2), "\x1f\x8b");  // gzip
  auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok());
  std::map<std::string, std::string> parameters;
  for (const auto& p : stack->Stacks.at(0).Parameters) parameters[p.ParameterKey] = p.ParameterValue.value_or("");
  EXPECT_EQ(parameters["SourceLocation"], "s3://assets/" + prefix + "repo.tgz");
  EXPECT_EQ(parameters["SourceVersion"], "main");
  // The function is an image function again in the packaged template.
  const std::string packaged = project.Read(".aws-sam/build/packaged-template.yaml");
  EXPECT_NE(packaged.find("PackageType: Image"), std::string::npos) << packaged;
}

}  // namespace
