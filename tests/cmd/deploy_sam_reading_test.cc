// Projects whose meaning rests on how sam reads a template, deployed whole
// through each local pipeline with the fake sam in its artefact mode
// against moto: locations sam resolves from the template's own folder, the
// Globals section, loops of the language extensions and the user's
// samconfig.toml. What sam reads from the program's copies must be what
// the user wrote.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "platform/digest.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

const std::string prefix = "deployments/prod/app/2024-05-01T10:00:00Z/";

class SamReadingDeploy : public testsupport::LocalDeployFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { startFirstDeploymentThrough(GetParam()); }
  testsupport::RunResult deployTemplate(const std::string& file = "template.yaml") {
    testsupport::EnvOverrides e = sam.Env();
    e["PATH"] = sam.PathWith(*env()["PATH"]);
    e["FAKE_SAM_ARTIFACTS"] = "1";
    return deploy({"-t", file}, e);
  }
  std::string packagedPath() const {
    return GetParam() == 1 ? ".aws-sam/build/packaged-template.yaml" : ".corbelix/packaged-template.yaml";
  }
  void expectCreated() {
    auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
    ASSERT_TRUE(stack.ok()) << stack.error().message;
    EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
  }
  // The object that an "s3://assets/<key>" (or a nested template's https)
  // location names on the first line of the packaged text that begins with
  // "<property>: " (its indentation included), or "<none>".
  std::string objectAt(const std::string& text, const std::string& property) {
    std::smatch m;
    std::regex at("\n" + property + ": (?:s3://|https://s3\\.us-east-1\\.amazonaws\\.com/)assets/(\\S+)");
    if (!std::regex_search(text, m, at)) return "<none>";
    return object("assets", m[1].str());
  }
  testsupport::FakeSam sam;
};

INSTANTIATE_TEST_SUITE_P(Pipelines, SamReadingDeploy, ::testing::Values(1, 2),
                         [](const auto& info) { return "Pipeline" + std::to_string(info.param); });

// sam resolves an API definition, an included file and a state machine's
// definition from the folder of the template it is given, the program's
// copy: each still names the project's file, in a nested template too.
TEST_P(SamReadingDeploy, LocationsFromTheTemplatesFolderNameTheProjectsFiles) {
  project.Write("template.yaml",
                "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Http:\n    Type: AWS::Serverless::HttpApi\n    Properties:\n      DefinitionUri: api/openapi.yaml\n"
                "  Rest:\n    Type: AWS::Serverless::Api\n    Properties:\n      StageName: prod\n"
                "      DefinitionBody:\n        Fn::Transform:\n          Name: AWS::Include\n"
                "          Parameters:\n            Location: api/include.yaml\n"
                "  Child:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: flows/child.yaml\n");
  project.Write("flows/child.yaml",
                "Transform: AWS::Serverless-2016-10-31\nResources:\n"
                "  Machine:\n    Type: AWS::Serverless::StateMachine\n    Properties:\n      DefinitionUri: sm.asl.json\n"
                "  Queue:\n    Type: AWS::SQS::Queue\n");
  const std::string openapi = "openapi: 3.0.1\ninfo: {title: http, version: '1'}\npaths: {}\n";
  const std::string include = "swagger: '2.0'\ninfo: {title: rest, version: '1'}\npaths: {}\n";
  const std::string machine = R"({"StartAt":"Done","States":{"Done":{"Type":"Succeed"}}})";
  project.Write("api/openapi.yaml", openapi);
  project.Write("api/include.yaml", include);
  project.Write("flows/sm.asl.json", machine);

  auto r = deployTemplate();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  const std::string top = project.Read(packagedPath());
  EXPECT_EQ(objectAt(top, "      DefinitionUri"), openapi) << top;
  EXPECT_EQ(objectAt(top, "            Location"), include) << top;
  const std::string child = objectAt(top, "      Location");
  EXPECT_EQ(objectAt(child, "      DefinitionUri"), machine) << child;
}

// A loop of the language extensions is no resource: the template steps
// leave it as it is and the packaged template, uploaded for the change set,
// still holds it (moto cannot expand it; CloudFormation does).
TEST_P(SamReadingDeploy, ForEachLoopsPassTheTemplateSteps) {
  project.Write("template.yaml",
                "AWSTemplateFormatVersion: '2010-09-09'\n"
                "Transform: [AWS::LanguageExtensions, AWS::Serverless-2016-10-31]\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Fn::ForEach::Queues:\n    - Name\n    - [Orders, Refunds]\n"
                "    - ${Name}Queue:\n        Type: AWS::SQS::Queue\n"
                "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: src\n      Handler: app.handler\n      Runtime: nodejs18.x\n");
  project.Write("src/app.js", "exports.handler = async () => 1;\n");
  auto r = deployTemplate();
  EXPECT_EQ(r.err.find("Failed to get"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Failed to get"), std::string::npos) << r.out;
  const std::string packaged = project.Read(packagedPath());
  EXPECT_NE(packaged.find("Fn::ForEach::Queues:"), std::string::npos) << r.out << r.err;
  EXPECT_NE(packaged.find("CodeUri: s3://assets/"), std::string::npos) << packaged;
  EXPECT_EQ(object("assets", prefix + platform::Hex(platform::Md5(packaged)) + ".template"), packaged);
}

// sam gives a function the runtime, handler and code of Globals.Function
// that it does not set itself: the integration layers match it, in a
// nested template too, and the wrapper keeps the handler it replaces.
TEST_P(SamReadingDeploy, GlobalsCountForTheIntegrations) {
  std::string reply = testsupport::PrepareReply(true);
  const std::string layers = R"({"lumigo":{"python":{"arn":"arn:<layer>"}}})";
  reply.replace(reply.find(layers), layers.size(),
                R"({"acme":{"python":{"layerVersionArn":"arn:aws:lambda:us-east-1:123456789012:layer:acme:3",)"
                R"("envVars":{"handler":"ACME_HANDLER"},"handler":"acme.wrapper"}}})");
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(reply));
  project.Write("template.yaml",
                "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                "Globals:\n  Function:\n    Runtime: python3.12\n    Handler: app.handler\n    CodeUri: src\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      Timeout: 5\n"
                "  Child:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: child/child.yaml\n");
  project.Write("child/child.yaml",
                "Transform: AWS::Serverless-2016-10-31\nGlobals:\n  Function:\n    Runtime: python3.11\n"
                "Resources:\n  Inner:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: code\n      Handler: inner.main\n");
  project.Write("src/app.py", "def handler(e, c): return 1\n");
  project.Write("child/code/inner.py", "def main(e, c): return 2\n");
  auto r = deployTemplate();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  const std::string top = project.Read(packagedPath());
  EXPECT_NE(top.find("- arn:aws:lambda:us-east-1:123456789012:layer:acme:3"), std::string::npos) << top;
  EXPECT_NE(top.find("ACME_HANDLER: app.handler"), std::string::npos) << top;
  EXPECT_NE(top.find("Handler: acme.wrapper"), std::string::npos) << top;
  EXPECT_NE(objectAt(top, "      CodeUri").find("app.py"), std::string::npos) << top;
  const std::string child = objectAt(top, "      Location");
  EXPECT_NE(child.find("ACME_HANDLER: inner.main"), std::string::npos) << child;
  EXPECT_NE(child.find("Handler: acme.wrapper"), std::string::npos) << child;
}

// The samconfig.toml that `sam init` writes, with a profile of the user's:
// sam reads it beside the template it is given, and nothing the program
// asks of sam may come from it.
TEST_P(SamReadingDeploy, TheProjectsSamconfigChangesNothing) {
  project.Write("samconfig.toml",
                "version = 0.1\n[default.global.parameters]\nstack_name = \"sam-app\"\nprofile = \"someone\"\n"
                "region = \"eu-central-1\"\n"
                "[default.build.parameters]\ncached = true\nparallel = true\n"
                "[default.deploy.parameters]\ncapabilities = \"CAPABILITY_IAM\"\nconfirm_changeset = true\n"
                "resolve_s3 = true\n"
                "[default.package.parameters]\nresolve_s3 = true\n"
                "[default.local_start_api.parameters]\nwarm_containers = \"EAGER\"\n");
  project.Write("template.yaml",
                "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  HelloWorldFunction:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: hello_world/\n      Handler: app.lambda_handler\n      Runtime: nodejs18.x\n");
  project.Write("hello_world/app.js", "exports.lambda_handler = async () => 'hello';\n");
  auto r = deployTemplate();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  EXPECT_NE(objectAt(project.Read(packagedPath()), "      CodeUri").find("app.js"), std::string::npos);
}

// sam reads a template as JSON when it is JSON: the program's copies of a
// JSON template are JSON too.
TEST_P(SamReadingDeploy, JsonTemplate) {
  project.Write("template.json",
                R"({"AWSTemplateFormatVersion": "2010-09-09", "Transform": "AWS::Serverless-2016-10-31",
  "Resources": {"Topic": {"Type": "AWS::SNS::Topic"},
    "Fn": {"Type": "AWS::Serverless::Function",
           "Properties": {"CodeUri": "src", "Handler": "app.handler", "Runtime": "nodejs18.x"}}}})");
  project.Write("src/app.js", "exports.handler = async () => 1;\n");
  auto r = deployTemplate("template.json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  EXPECT_NE(objectAt(project.Read(packagedPath()), "      CodeUri").find("app.js"), std::string::npos);
}

}  // namespace
