// A Lambda@Edge function in a nested application, deployed locally in
// us-west-2 by the built binary through both pipelines against moto, the
// fake service and the fake sam in its artefact mode: the code package
// copied to the us-east-1 assets bucket, the restored nested template
// uploaded under its new MD5 name and the submitted parent pointing at it.
// A second run, after the function became a plain one, finds the first
// run's saved-functions file and must not make it an edge function again.
//
// moto has no SAM transform: it skips AWS::Serverless::* resources, so the
// stack it creates holds the topic only and it never reads the nested
// template. What it was given is read back from it (GetTemplate) and from S3.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/services.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "platform/digest.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

using testsupport::FakeReply;

const char* topTemplate =
    "AWSTemplateFormatVersion: '2010-09-09'\n"
    "Transform: AWS::Serverless-2016-10-31\n"
    "Resources:\n"
    "  Topic:\n    Type: AWS::SNS::Topic\n"
    "  Edge:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: edge/template.yaml\n";
const char* edgeFunction =
    "Resources:\n"
    "  EdgeFn:\n    Type: Custom::CorbelixEdgeFunction\n    Properties:\n"
    "      ServiceToken: !Sub 'arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge-deployer'\n"
    "      CodeUri: code\n      Handler: index.handler\n      Runtime: nodejs18.x\n";
const char* plainFunction =
    "Resources:\n"
    "  EdgeFn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
    "      CodeUri: code\n      Handler: index.handler\n      Runtime: nodejs18.x\n";
const char* edgeDeployer = "arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge-deployer";

// The built-in stages with the edge conversion after the setup and the
// restoration after the package.
const char* edgeSpec =
    "stages:\n"
    "  setup:\n    - corbelix deploy-stage setup\n    - corbelix deploy-stage convert-edge-functions\n"
    "  build:\n    - corbelix deploy-stage build\n"
    "  addIntegrations:\n    - corbelix deploy-stage add-integrations\n"
    "    - corbelix deploy-stage add-environment-context\n"
    "  package:\n    - corbelix deploy-stage package\n    - corbelix deploy-stage restore-edge-functions\n"
    "  submitChangeSet:\n    - corbelix deploy-stage submit-change-set\n"
    "  executeChangeSet:\n    - corbelix deploy-stage execute-change-set\n";

const std::string firstStart = "2024-05-01T10:00:00Z";
const std::string secondStart = "2024-05-02T10:00:00Z";
const std::string functions = "deployments/prod/app/functions/";
const std::string nestedURLPrefix = "https://s3.us-west-2.amazonaws.com/assets/" + functions;

std::string prefixAt(const std::string& start) { return "deployments/prod/app/" + start + "/"; }

// The text at a dotted name, or "<none>".
std::string text(const yaml::Document& doc, const std::string& path) {
  auto v = yaml::Get(doc, path);
  return v.ok() && v->IsString() ? std::string(v->AsString()) : "<none>";
}

// What the stack was given: its template and the nested template it names.
struct Deployed {
  yaml::Document top, nested;
  std::string nestedKey;
};

class EdgeDeploy : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override {
    // Unsigned: the start time in the keys has colons, which moto's
    // signature check refuses.
    startPeers();
    makeBucket("assets", "us-west-2");
    makeBucket("assets-use1");
    createNotificationTopic("us-west-2");
    project.Write("template.yaml", topTemplate);
    project.Write("edge/template.yaml", edgeFunction);
    project.Write("edge/code/index.js", "exports.handler = async (event) => event.Records[0].cf.request;\n");
  }
  void prepare(bool newStack, const std::string& start) {
    service.On("POST", "/stacks/org1/app/preparelocal",
               FakeReply::Json(testsupport::PrepareReply(newStack, "tag-1", start, "us-west-2")));
  }
  testsupport::RunResult deployWithSam() {
    testsupport::EnvOverrides extra = sam.Env();
    extra["PATH"] = sam.PathWith(*env()["PATH"]);
    extra["FAKE_SAM_ARTIFACTS"] = "1";
    return deploy({"-t", "template.yaml"}, extra);
  }
  std::string stackStatus() {
    auto stack = aws::CloudFormation(session("us-west-2")).DescribeStacks({"app-prod-cf", ""});
    return stack.ok() ? stack->Stacks.at(0).StackStatus : stack.error().message;
  }
  yaml::Document parse(const std::string& name, const std::string& body) {
    scratch.Write(name, body);
    auto doc = yaml::LoadTemplate(scratch.path() + "/" + name);
    EXPECT_TRUE(doc.ok()) << name << ": " << body;
    return doc.ok() ? *doc : yaml::Document();
  }
  // The template moto holds for the stack, which must be the one uploaded
  // under its MD5 in the run's prefix, and the nested template its
  // application names, uploaded under its own MD5 under the functions
  // prefix.
  Deployed deployed(const std::string& start) {
    Deployed d;
    aws::ServiceClient cf(session("us-west-2"), aws::CloudFormationService());
    auto got = aws::QueryCall(cf, "GetTemplate", "2010-05-15", {{"StackName", "app-prod-cf"}});
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
    if (!got.ok()) return d;
    std::string body = aws::ChildText(got->result, "TemplateBody");
    EXPECT_EQ(object("assets", prefixAt(start) + platform::Hex(platform::Md5(body)) + ".template"), body);
    d.top = parse("top.yaml", body);
    std::string location = text(d.top, "Resources.Edge.Properties.Location");
    EXPECT_EQ(location.rfind(nestedURLPrefix, 0), 0u) << location;
    d.nestedKey = functions + location.substr(std::min(location.size(), nestedURLPrefix.size()));
    std::string nested = object("assets", d.nestedKey);
    EXPECT_EQ(d.nestedKey, functions + platform::Hex(platform::Md5(nested)) + ".template");
    d.nested = parse("nested.yaml", nested);
    return d;
  }
  // The objects of the us-east-1 assets bucket.
  std::vector<std::string> usEast1Keys() {
    aws::RestRequest list;
    list.query = {{"list-type", "2"}};
    auto listed = aws::RestXmlCall(aws::ServiceClient(session(), aws::S3Service()), "assets-use1", list);
    EXPECT_TRUE(listed.ok()) << (listed.ok() ? "" : listed.error().message);
    std::vector<std::string> keys;
    if (!listed.ok()) return keys;
    pugi::xml_document doc;
    doc.load_string(listed->body.c_str());
    for (pugi::xml_node c : doc.child("ListBucketResult").children("Contents")) keys.push_back(c.child_value("Key"));
    return keys;
  }

  // The first run: the nested edge function deployed as one, its code in
  // us-east-1 under the pipeline's key prefix.
  void deployEdgeFunction(const std::string& usEast1Prefix) {
    prepare(true, firstStart);
    auto r = deployWithSam();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
    Deployed d = deployed(firstStart);
    EXPECT_EQ(text(d.nested, "Resources.EdgeFn.Type"), "Custom::CorbelixEdgeFunction");
    auto token = yaml::Get(d.nested, "Resources.EdgeFn.Properties.ServiceToken");
    ASSERT_TRUE(token.ok());
    auto sub = yaml::GetMapString(*token, "Fn::Sub");
    EXPECT_EQ(sub.ok() ? *sub : sub.error().message, edgeDeployer);
    // The code package sam put under the functions prefix, copied with the
    // same name and encrypted.
    std::string codeUri = text(d.nested, "Resources.EdgeFn.Properties.CodeUri");
    std::string name = codeUri.substr(codeUri.rfind('/') + 1);
    EXPECT_EQ(codeUri, "s3://assets-use1/" + usEast1Prefix + name);
    std::string code = object("assets", functions + name);
    EXPECT_EQ(name, platform::Hex(platform::Md5(code)));
    auto copy = aws::S3(session()).GetObject({"assets-use1", usEast1Prefix + name});
    ASSERT_TRUE(copy.ok()) << usEast1Prefix + name;
    EXPECT_EQ(copy->Body, code);
    EXPECT_EQ(copy->ServerSideEncryption, "aws:kms");
    EXPECT_EQ(copy->SSEKMSKeyId, "alias/aws/s3");
    EXPECT_EQ(usEast1Keys(), std::vector<std::string>{usEast1Prefix + name});
  }

  // The second run: the function is a plain one now and, whatever was
  // saved before, is deployed as one.
  void deployPlainFunction() {
    project.Write("edge/template.yaml", plainFunction);
    prepare(false, secondStart);
    std::vector<std::string> before = usEast1Keys();
    auto r = deployWithSam();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(stackStatus(), "UPDATE_COMPLETE");
    Deployed d = deployed(secondStart);
    EXPECT_EQ(text(d.nested, "Resources.EdgeFn.Type"), "AWS::Serverless::Function");
    EXPECT_EQ(text(d.nested, "Resources.EdgeFn.Properties.ServiceToken"), "<none>");
    EXPECT_EQ(text(d.nested, "Resources.EdgeFn.Properties.CodeUri").rfind("s3://assets/" + functions, 0), 0u);
    EXPECT_EQ(usEast1Keys(), before);
  }

  testsupport::FakeSam sam;
  testsupport::TempDir scratch;
};

// The stack's sam version nests the stacks in the sam tool.
TEST_F(EdgeDeploy, PipelineOneCopiesTheCodeAndPointsTheParentAtTheRestoredNestedTemplate) {
  deployEdgeFunction(prefixAt(firstStart));
  // A saved-functions file such as the other pipeline leaves is no input here.
  project.Write(".corbelix/savedEdgeFunctions.yaml",
                "- location: .corbelix/edge/template.yaml\n  resourceId: EdgeFn\n  serviceToken: arn:stale\n");
  deployPlainFunction();
}

TEST_F(EdgeDeploy, PipelineTwoCopiesTheCodeAndPointsTheParentAtTheRestoredNestedTemplate) {
  project.Write("corbelix.deployspec.yaml", edgeSpec);
  deployEdgeFunction(functions);
  EXPECT_EQ(project.Read(".corbelix/savedEdgeFunctions.yaml"),
            std::string("- location: .corbelix/edge/template.yaml\n  resourceId: EdgeFn\n  serviceToken:\n") +
                "    Fn::Sub: " + edgeDeployer + "\n");
  // The parent names the restored packaged file itself.
  Deployed d = deployed(firstStart);
  EXPECT_EQ(object("assets", d.nestedKey), project.Read(".corbelix/build/Edge/packaged-template.yaml"));
  deployPlainFunction();
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/.corbelix/savedEdgeFunctions.yaml"));
}

// Edge functions in nested templates laid out as projects have them: one
// template used by two applications, two templates in one directory, one
// beside the root template. Every use is deployed as an edge function,
// whichever pipeline and nesting mode.
class NestedEdgeLayouts : public EdgeDeploy {
 protected:
  void SetUp() override {
    EdgeDeploy::SetUp();
    project.Write("template.yaml", std::string(topTemplate).substr(0, std::string(topTemplate).find("  Edge:")) +
                                       application("One", "shared/s.yaml") + application("Two", "shared/s.yaml") +
                                       application("A", "stacks/a.yaml") + application("B", "stacks/b.yaml") +
                                       application("Side", "side.yaml"));
    for (const char* t : {"shared/s.yaml", "stacks/a.yaml", "stacks/b.yaml"}) project.Write(t, edgeFunction);
    project.Write("side.yaml", std::string(edgeFunction).replace(std::string(edgeFunction).find("CodeUri: code"), 13,
                                                                  "CodeUri: side-code"));
    for (const char* dir : {"shared/code", "stacks/code", "side-code"})
      project.Write(std::string(dir) + "/index.js", "exports.handler = async (e) => e.Records[0].cf.request;\n");
  }
  static std::string application(const std::string& id, const std::string& location) {
    return "  " + id + ":\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: " + location + "\n";
  }
  void ownNesting() {
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","codebuildSamCliVersion":"1.13.0"})"));
    nestingEnv = {{"FAKE_SAM_NESTED_BUILD", "0"}, {"FAKE_SAM_VERSION", "1.13.0"}};
  }
  // The type and code location of EdgeFn in every nested template the
  // deployed stack names, by the application's logical ID.
  std::map<std::string, std::string> deployedEdgeFunctions() {
    std::map<std::string, std::string> out;
    aws::ServiceClient cf(session("us-west-2"), aws::CloudFormationService());
    auto got = aws::QueryCall(cf, "GetTemplate", "2010-05-15", {{"StackName", "app-prod-cf"}});
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
    if (!got.ok()) return out;
    yaml::Document top = parse("top.yaml", aws::ChildText(got->result, "TemplateBody"));
    for (const char* id : {"One", "Two", "A", "B", "Side"}) {
      std::string location = text(top, std::string("Resources.") + id + ".Properties.Location");
      if (location.rfind(nestedURLPrefix, 0) != 0) {
        out[id] = "location " + location;
        continue;
      }
      yaml::Document nested =
          parse("nested.yaml", object("assets", functions + location.substr(nestedURLPrefix.size())));
      std::string codeUri = text(nested, "Resources.EdgeFn.Properties.CodeUri");
      out[id] = text(nested, "Resources.EdgeFn.Type") + " " + codeUri.substr(0, codeUri.rfind('/') + 1);
    }
    return out;
  }
  void deployAndCheck(const std::string& usEast1Prefix) {
    prepare(true, firstStart);
    testsupport::EnvOverrides extra = nestingEnv;
    extra["PATH"] = sam.PathWith(*env()["PATH"]);
    extra["FAKE_SAM_ARTIFACTS"] = "1";
    for (const auto& [k, v] : sam.Env())
      if (k != "PATH") extra[k] = v;
    auto r = deploy({"-t", "template.yaml"}, extra);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(stackStatus(), "CREATE_COMPLETE");
    std::string edge = "Custom::CorbelixEdgeFunction s3://assets-use1/" + usEast1Prefix;
    EXPECT_EQ(deployedEdgeFunctions(), (std::map<std::string, std::string>{
                                           {"One", edge}, {"Two", edge}, {"A", edge}, {"B", edge}, {"Side", edge}}));
  }
  testsupport::EnvOverrides nestingEnv;
};

TEST_F(NestedEdgeLayouts, PipelineOneWithTheSamToolsNesting) { deployAndCheck(prefixAt(firstStart)); }

TEST_F(NestedEdgeLayouts, PipelineOneWithItsOwnNesting) {
  ownNesting();
  deployAndCheck(prefixAt(firstStart));
}

TEST_F(NestedEdgeLayouts, PipelineTwoWithTheSamToolsNesting) {
  project.Write("corbelix.deployspec.yaml", edgeSpec);
  deployAndCheck(functions);
}

TEST_F(NestedEdgeLayouts, PipelineTwoWithItsOwnNesting) {
  project.Write("corbelix.deployspec.yaml", edgeSpec);
  ownNesting();
  deployAndCheck(functions);
}

}  // namespace
