// Templates as users write them, deployed whole through each local
// pipeline (the first in the process, the second through its built-in
// deploy specification) with the fake sam against moto: Number parameters
// with numeric defaults, an ephemeral deployment's names, a run in CI
// without a terminal, and an organisation whose build environment names
// this program's own variables. Both pipelines must give the same stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

class OrdinaryDeploy : public testsupport::LocalDeployFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { startFirstDeploymentThrough(GetParam()); }
  testsupport::RunResult deployTemplate(const std::string& text, std::vector<std::string> args = {},
                                        const testsupport::EnvOverrides& extra = {}) {
    project.Write("template.yaml", text);
    testsupport::EnvOverrides e = sam.Env();
    e["PATH"] = sam.PathWith(*env()["PATH"]);
    e["FAKE_SAM_ARTIFACTS"] = "1";
    for (const auto& [name, value] : extra) e[name] = value;
    args.insert(args.begin(), {"-t", "template.yaml"});
    return deploy(args, e);
  }
  // The created stack's parameter values; the status must be CREATE_COMPLETE
  // and the prepare reported successful.
  std::map<std::string, std::string> createdParameters() {
    std::map<std::string, std::string> out;
    auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
    EXPECT_TRUE(stack.ok()) << (stack.ok() ? "" : stack.error().message);
    if (!stack.ok()) return out;
    EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
    for (const auto& p : stack->Stacks.at(0).Parameters) out[p.ParameterKey] = p.ParameterValue.value_or("");
    auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
    EXPECT_EQ(reports.size(), 1u);
    if (!reports.empty()) {
      EXPECT_EQ(json::parse(reports[0].body).value("status", ""), "successful");
    }
    return out;
  }
  testsupport::FakeSam sam;
};

INSTANTIATE_TEST_SUITE_P(Pipelines, OrdinaryDeploy, ::testing::Values(1, 2),
                         [](const auto& info) { return "Pipeline" + std::to_string(info.param); });

// Default: 30 for a Number, as CloudFormation and sam take it.
TEST_P(OrdinaryDeploy, NumericAndTruthDefaultsAreDefaults) {
  auto r = deployTemplate(
      "AWSTemplateFormatVersion: '2010-09-09'\n"
      "Parameters:\n"
      "  Timeout: {Type: Number, Default: 30}\n"
      "  Verbose: {Type: String, Default: true, AllowedValues: ['true', 'false']}\n"
      "Resources:\n"
      "  Queue:\n    Type: AWS::SQS::Queue\n    Properties:\n      VisibilityTimeout: !Ref Timeout\n"
      "Outputs:\n"
      "  Timeout: {Value: !Ref Timeout}\n"
      "  Verbose: {Value: !Ref Verbose}\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto values = createdParameters();
  EXPECT_EQ(values["Timeout"], "30");
  std::string verbose = values["Verbose"];  // moto may spell it True
  std::transform(verbose.begin(), verbose.end(), verbose.begin(), ::tolower);
  EXPECT_EQ(verbose, "true");
}

// Each ephemeral deployment of an environment has secrets of its own, and
// its API stage is named after it.
TEST_P(OrdinaryDeploy, EphemeralDeploymentNamesItsSecretsAndStageAfterItself) {
  auto r = deployTemplate(
      "AWSTemplateFormatVersion: '2010-09-09'\n"
      "Parameters:\n"
      "  EnvironmentTagName: {Type: String}\n"
      "  EnvironmentAPIGatewayStageName: {Type: String}\n"
      "Resources:\n"
      "  Password:\n    Type: AWS::SecretsManager::Secret\n    Properties:\n"
      "      Name: !Sub \"/${EnvironmentTagName}/db-password\"\n      SecretString: x\n"
      "Outputs:\n"
      "  Stage: {Value: !Ref EnvironmentAPIGatewayStageName}\n",
      {"--ephemeral-id", "pr-17"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The secret's name reads /prod/${EnvironmentTagName}/db-password.
  auto values = createdParameters();
  EXPECT_EQ(values["EnvironmentTagName"], "pr-17");
  EXPECT_EQ(values["EnvironmentAPIGatewayStageName"], "pr_17");
}

// CI: no terminal, --non-interactive, the keys in AWS_*; the default VPC's
// lookup takes them without asking.
TEST_P(OrdinaryDeploy, NonInteractiveRunTakesTheKeysFromTheEnvironmentInEveryStep) {
  auto r = deployTemplate(
      "AWSTemplateFormatVersion: '2010-09-09'\n"
      "Parameters:\n"
      "  DefaultVPCId: {Type: String}\n"
      "Resources:\n"
      "  Topic:\n    Type: AWS::SNS::Topic\n"
      "Outputs:\n"
      "  Vpc: {Value: !Ref DefaultVPCId}\n",
      {}, {{"CORBELIX_ACCESS_KEY_ID", std::nullopt}, {"CORBELIX_SECRET_ACCESS_KEY", std::nullopt},
           {"AWS_ACCESS_KEY_ID", keyId}, {"AWS_SECRET_ACCESS_KEY", secret}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(createdParameters()["DefaultVPCId"].rfind("vpc-", 0), 0u);
  EXPECT_EQ(r.out.find("Do you want to use the AWS credentials"), std::string::npos) << r.out;
}

// The organisation's build environment may set the search path and the
// like, never this program's own endpoints and credentials: the change
// set is still reported to the service the user named, with the user's key.
TEST_P(OrdinaryDeploy, BuildEnvironmentCannotRedirectTheProgramsRequests) {
  std::string elsewhere = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"FROM_SETTINGS":"yes","_CORBELIX_API_BASE":")" +
                             elsewhere + R"(","CORBELIX_KEY":"other-key","CORBELIX_SECRET":"other-secret"}}})"));
  auto r = deployTemplate("AWSTemplateFormatVersion: '2010-09-09'\nResources:\n  Topic:\n    Type: AWS::SNS::Topic\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"CORBELIX_KEY", "CORBELIX_SECRET", "_CORBELIX_API_BASE"})
    EXPECT_NE(r.err.find(std::string("Warning: build-environment variable ") + name + " refused"), std::string::npos)
        << name << "\n"
        << r.err;
  createdParameters();
  for (const auto& request : service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1"))
    EXPECT_EQ(request.body.find("other"), std::string::npos);
}

}  // namespace

namespace {

// A project of another framework deployed as the wrong one: the failure
// keeps its message and adds what chooses the framework and what is missing.
class WrongFrameworkDeploy : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override { startFirstDeployment(); }
};

TEST_F(WrongFrameworkDeploy, EachFailureNamesTheFrameworkChoiceAndTheMissingFile) {
  const std::string choice = "(deploy's option --framework or the project setting framework chooses it)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool deploySpec;
    std::string message, hint;
  } cases[] = {
      {"serverless service without --framework", {"-t", "serverless.yml"}, false,
       "Failed to resolve SAM cli version exec: \"sam\": executable file not found in $PATH\n",
       "The framework is SAM " + choice + "; it needs the program sam, which is not on PATH\n"},
      {"cdk app without --framework", {"-t", "OrdersStack"}, true,
       "ERROR: stage 'Generate Template' failed: Failed to open template: open OrdersStack: No such file or "
       "directory\n",
       "The framework is SAM " + choice + "; it needs the template file OrdersStack, which does not exist\n"},
      {"cdk app without a deploy specification", {"-t", "OrdersStack", "--framework", "cdk"}, false,
       "ERROR: Update Template phase failed: : Unknown format:  CDK\n",
       "The framework is CDK " + choice +
           "; it needs the deploy specification corbelix.deployspec.yaml in the project root, which is missing "
           "(corbelix init --deploy-spec writes one)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(project.path() + "/.corbelix");
    std::filesystem::remove(project.path() + "/corbelix.deployspec.yaml");
    project.Write("serverless.yml", "service: orders\nprovider:\n  name: aws\n  runtime: nodejs18.x\n");
    project.Write("cdk.json", "{\"app\": \"node app.js\"}\n");
    if (c.deploySpec) {
      writeDeploySpec();
    }
    auto r = deploy(c.args);
    EXPECT_EQ(r.status, 1);
    size_t message = r.err.find(c.message);
    ASSERT_NE(message, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.hint, message + c.message.size()), std::string::npos) << r.err;
  }
}

}  // namespace
