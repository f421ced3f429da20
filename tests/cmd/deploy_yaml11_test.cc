// A template whose texts a YAML 1.1 reader takes for other types, deployed
// whole through each local pipeline with the fake sam, which reads and
// writes templates with PyYAML as sam does: the stack in moto gets the
// user's texts, not booleans, floats or a refused "=".
#include <gtest/gtest.h>

#include <string>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "aws/services.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

const char* kTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Parameters:\n"
    "  Enabled:\n    Type: String\n    Default: \"yes\"\n    AllowedValues: [\"yes\", \"no\"]\n"
    "  Account:\n    Type: String\n    Default: 012345678901\n"
    "  Postcode:\n    Type: String\n    Default: 08002\n"
    "Resources:\n"
    "  Queue:\n    Type: AWS::SQS::Queue\n"
    "  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      CodeUri: src\n      Handler: index.handler\n      Runtime: nodejs18.x\n"
    "      Environment:\n        Variables:\n          MODE: \"on\"\n"
    "Outputs:\n"
    "  Pair:\n    Value: !Join [\"=\", [mode, !Ref Enabled]]\n";

class YAML11Deploy : public testsupport::LocalDeployFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { startFirstDeploymentThrough(GetParam()); }
  testsupport::FakeSam sam;
  testsupport::TempDir scratch;
};

INSTANTIATE_TEST_SUITE_P(Pipelines, YAML11Deploy, ::testing::Values(1, 2),
                         [](const auto& info) { return "Pipeline" + std::to_string(info.param); });

TEST_P(YAML11Deploy, TheStackGetsTheUsersTexts) {
  project.Write("template.yaml", kTemplate);
  project.Write("src/index.js", "exports.handler = async () => 'ok';\n");
  testsupport::EnvOverrides e = sam.Env();
  e["PATH"] = sam.PathWith(*env()["PATH"]);
  e["FAKE_SAM_ARTIFACTS"] = "1";
  auto r = deploy({"-t", "template.yaml"}, e);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  auto stack = aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok()) << stack.error().message;
  const aws::Stack& s = stack->Stacks.at(0);
  EXPECT_EQ(s.StackStatus, "CREATE_COMPLETE");
  // moto reads the template as sam does: the numbers' texts are texts.
  std::map<std::string, std::string> parameters;
  for (const auto& p : s.Parameters) parameters[p.ParameterKey] = p.ParameterValue.value_or("");
  EXPECT_EQ(parameters["Enabled"], "yes");
  EXPECT_EQ(parameters["Account"], "012345678901");
  EXPECT_EQ(parameters["Postcode"], "08002");

  // The template moto was given holds the texts as texts for this
  // program's reader too.
  aws::ServiceClient cf(session(), aws::CloudFormationService());
  auto got = aws::QueryCall(cf, "GetTemplate", "2010-05-15", {{"StackName", "app-prod-cf"}});
  ASSERT_TRUE(got.ok()) << got.error().message;
  std::string body = aws::ChildText(got->result, "TemplateBody");
  auto doc = yaml::LoadTemplate(scratch.Write("deployed.yaml", body));
  ASSERT_TRUE(doc.ok()) << body;
  auto text = [&](const std::string& path) {
    auto v = yaml::Get(*doc, path);
    return v.ok() ? v->GoString() : "<none>";
  };
  EXPECT_EQ(text("Parameters.Enabled.Default"), "\"yes\"") << body;
  EXPECT_EQ(text("Parameters.Enabled.AllowedValues"), "[]interface {}{\"yes\", \"no\"}") << body;
  EXPECT_EQ(text("Outputs.Pair.Value"),
            "map[string]interface {}{\"Fn::Join\":[]interface {}{\"=\", []interface {}{\"mode\", "
            "map[string]interface {}{\"Ref\":\"Enabled\"}}}}")
      << body;
  EXPECT_EQ(text("Resources.Fn.Properties.Environment.Variables.MODE"), "\"on\"") << body;
}

}  // namespace
