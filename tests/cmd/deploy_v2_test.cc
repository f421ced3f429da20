// Whole local deployments through the second pipeline with the built-in
// deploy specification: every stage is this program's own `deploy-stage`
// run as a child, the change set is created and executed in moto, and the
// uploads land under the deployment's prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "buildV2/stage_support.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "platform/digest.h"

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
  void SetUp() override {
    startPeers();
    service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(true)));
    makeBucket("assets");
    makeBucket("assets-use1");
    createNotificationTopic();
  }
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

TEST_F(DeployV2, SamProjectWithTheBuiltInSpecification) {
  testsupport::FakeSam sam;
  project.Write("template.yaml", samTemplate);
  auto init = testsupport::Run({{"init", "--deploy-spec"}, env(), "", project.path()});
  ASSERT_EQ(init.status, 0) << init.out << init.err;

  testsupport::EnvOverrides e = env(sam.BinDir());
  for (auto& [k, v] : sam.Env())
    if (k != "PATH") e[k] = v;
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
  // template's BootstrapVersion parameter reads it) and a deploy
  // specification, which takes CDK to this pipeline.
  void prepareCdkApp() {
    copyFixture("cdk-app");
    aws::ServiceClient ssm(session(), aws::ServiceInfo{"SSM", "ssm", "ssm", false});
    auto put = aws::JsonCall(ssm, "AmazonSSM", "PutParameter",
                             {{"Name", "/cdk-bootstrap/hnb659fds/version"}, {"Value", "21"}, {"Type", "String"}});
    ASSERT_TRUE(put.ok()) << put.error().message;
    auto init = testsupport::Run({{"init", "--deploy-spec"}, env(), "", project.path()});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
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
  EXPECT_EQ(codeKey.rfind(prefix + "asset.", 0), 0u) << codeKey;
  EXPECT_EQ(object("assets", codeKey).rfind("PK", 0), 0u);
  expectDeploymentInfo(project.Read(packaged));
  expectCreated();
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

TEST_F(ToolDeployV2, ServerlessServiceNamedByTheStackRecord) {
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","templatePath":"./serverless.yml"})"));
  copyFixture("sls-service");
  auto r = deploy({"--framework", "serverless"}, toolEnv());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Using template at serverless.yml\n"), std::string::npos) << r.out;
  expectCreated();
}

}  // namespace
