// A function and a layer whose code is the project root (CodeUri: ./, or
// no CodeUri at all), deployed twice unchanged by the built binary through both
// pipelines with the fake sam in its artefact mode: the work folder .corbelix, which lies
// in that root, never goes into their packages (pipeline 2's build
// directory inside it would be copied into itself), and the second deploy
// packages the same files under the same keys, so CloudFormation finds no
// changes and there is nothing to deploy.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"

namespace {

using testsupport::FakeReply;

const char* rootCodeTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Resources:\n"
    "  Topic:\n    Type: AWS::SNS::Topic\n"
    "  Libs:\n    Type: AWS::Serverless::LayerVersion\n    Properties:\n      ContentUri: ./\n"
    "  Charge:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      CodeUri: ./\n      Handler: app.handler\n      Runtime: nodejs18.x\n"
    "      Layers:\n        - !Ref Libs\n";

// sam takes the code of a function without CodeUri from the template's
// folder, the project root here.
const char* noCodeUriTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Resources:\n"
    "  Topic:\n    Type: AWS::SNS::Topic\n"
    "  Charge:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      Handler: app.handler\n      Runtime: nodejs18.x\n";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Packages {
  std::string functionKey, layerKey;
};

class WorkFolderDeploy : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override {
    startPeers();
    makeBucket("assets");
    makeBucket("assets-use1");
    createNotificationTopic();
    project.Write("template.yaml", rootCodeTemplate);
    project.Write("app.js", "exports.handler = async () => 'charged';\n");
    project.Write("lib/util.js", "module.exports = 1;\n");
  }
  testsupport::RunResult deployOnce(bool newStack, const std::string& tag = "tag-1") {
    service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(newStack, tag)));
    service.On("PUT", "/stacks/org1/app/preparelocal/" + tag, FakeReply::Json("{}"));
    testsupport::EnvOverrides e = sam.Env();
    e["PATH"] = sam.PathWith(*env()["PATH"]);
    e["FAKE_SAM_ARTIFACTS"] = "1";
    return deploy({"-t", "template.yaml"}, e);
  }
  // The code the packaged template names, each package holding the
  // project's files and nothing of the program's folders.
  Packages packaged(const std::string& packagedTemplate) {
    std::string text = project.Read(packagedTemplate);
    Packages p;
    std::smatch m;
    static const std::regex code("CodeUri: s3://assets/(\\S+)"), content("ContentUri: s3://assets/(\\S+)");
    if (std::regex_search(text, m, code)) p.functionKey = m[1];
    if (std::regex_search(text, m, content)) p.layerKey = m[1];
    for (const std::string& key : {p.functionKey, withLayer ? p.layerKey : p.functionKey}) {
      SCOPED_TRACE(key);
      std::string zip = object("assets", key);
      EXPECT_NE(zip.find("app.js"), std::string::npos);
      EXPECT_NE(zip.find("lib/util.js"), std::string::npos);
      EXPECT_EQ(zip.find(".corbelix"), std::string::npos);
      EXPECT_EQ(zip.find(".aws-sam"), std::string::npos);
    }
    return p;
  }
  void deployTwice(const std::string& packagedTemplate) {
    auto r = deployOnce(true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Packages first = packaged(packagedTemplate);
    ASSERT_FALSE(first.functionKey.empty()) << project.Read(packagedTemplate);
    if (withLayer) ASSERT_FALSE(first.layerKey.empty()) << project.Read(packagedTemplate);

    // Nothing to deploy: one line, the prepare reported with CloudFormation's
    // reason, no change set left behind, status 0.
    r = deployOnce(false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "nothing to deploy"), 1u) << r.out;
    EXPECT_NE(r.out.find("There is nothing to deploy: CloudFormation stack app-prod-cf is up to date\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Executing CloudFormation change set"), std::string::npos) << r.out;
    auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
    ASSERT_EQ(reports.size(), 2u);
    nlohmann::json report = nlohmann::json::parse(reports[1].body);
    EXPECT_EQ(report.value("status", ""), "failed") << reports[1].body;
    EXPECT_NE(report.value("message", "").find("The submitted information didn't contain changes"), std::string::npos)
        << reports[1].body;
    // The name now finds only the first, executed change set.
    aws::DescribeChangeSetInput left;
    left.ChangeSetName = "app-prod-cf-tag-1";
    left.StackName = "app-prod-cf";
    auto described = aws::CloudFormation(session()).DescribeChangeSet(left);
    EXPECT_NE(described.ok() ? described->Status : "", "FAILED");
    Packages second = packaged(packagedTemplate);
    EXPECT_EQ(second.functionKey, first.functionKey);
    EXPECT_EQ(second.layerKey, first.layerKey);
  }
  testsupport::FakeSam sam;
  bool withLayer = true;
};

// sam takes the content of a layer that it does not build from the
// template's own folder, the work copy's.
TEST_F(WorkFolderDeploy, PipelineOne) { deployTwice(".aws-sam/build/packaged-template.yaml"); }

TEST_F(WorkFolderDeploy, PipelineTwo) {
  writeDeploySpec();
  deployTwice(".corbelix/packaged-template.yaml");
}

// An earlier build's .aws-sam at the root stays out of the layer, which sam
// zips as it finds it.
TEST_F(WorkFolderDeploy, AnEarlierBuildStaysOutOfTheUnbuiltLayer) {
  project.Write(".aws-sam/build/Charge/app.js", "exports.handler = async () => 'old';\n");
  writeDeploySpec();
  auto r = deployOnce(true);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(packaged(".corbelix/packaged-template.yaml").layerKey.empty());
}

TEST_F(WorkFolderDeploy, FunctionWithoutCodeUriPipelineOne) {
  project.Write("template.yaml", noCodeUriTemplate);
  withLayer = false;
  deployTwice(".aws-sam/build/packaged-template.yaml");
}

TEST_F(WorkFolderDeploy, FunctionWithoutCodeUriPipelineTwo) {
  project.Write("template.yaml", noCodeUriTemplate);
  withLayer = false;
  writeDeploySpec();
  deployTwice(".corbelix/packaged-template.yaml");
}

}  // namespace
