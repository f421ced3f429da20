// Projects whose meaning rests on how sam reads a template, deployed whole
// through each local pipeline with the fake sam in its artefact mode
// against moto: locations sam resolves from the template's own folder, the
// Globals section, loops of the language extensions and the user's
// samconfig.toml. What sam reads from the program's copies must be what
// the user wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"
#include "peers.h"
#include "platform/digest.h"
#include "yaml/paths.h"
#include "yamlcore/yaml.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

const std::string prefix = "deployments/prod/app/2024-05-01T10:00:00Z/";

class SamReadingDeploy : public testsupport::LocalDeployFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { startFirstDeploymentThrough(GetParam()); }
  testsupport::RunResult deployTemplate(const std::string& file = "template.yaml",
                                        const testsupport::EnvOverrides& extra = {}) {
    testsupport::EnvOverrides e = sam.Env();
    e["PATH"] = sam.PathWith(*env()["PATH"]);
    e["FAKE_SAM_ARTIFACTS"] = "1";
    for (const auto& [name, value] : extra) e[name] = value;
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
  // The code each function of the deployed tree was given, by logical IDs
  // from the top ("Orders/Place"): the entry names of its archive, as the
  // packaged templates in the assets bucket name them; a prebuilt archive
  // by the name of the project's file that it equals.
  std::map<std::string, std::set<std::string>> deployedCode(const std::map<std::string, std::string>& prebuilt) {
    std::map<std::string, std::set<std::string>> out;
    walkPackaged(project.Read(packagedPath()), "", prebuilt, out);
    return out;
  }
  // A zip archive of the files, written into the project.
  void writeZip(const std::string& path, const std::map<std::string, std::string>& files) {
    json entries = files;
    testsupport::RunOptions o;
    o.program = testsupport::TestPython();
    o.args = {"-c",
              "import json, sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for name, text in json.loads(sys.argv[2]).items(): z.writestr(name, text)\n",
              project.path() + "/" + path, entries.dump()};
    std::filesystem::create_directories(std::filesystem::path(project.path() + "/" + path).parent_path());
    auto r = testsupport::Run(o);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  testsupport::FakeSam sam;

 private:
  // The entry names of a zip archive, from its central directory, which the
  // record at its end locates.
  static std::set<std::string> zipEntries(const std::string& zip) {
    std::set<std::string> names;
    auto u16 = [&zip](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
    const size_t end = zip.rfind("PK\x05\x06");
    if (end == std::string::npos || end + 22 > zip.size()) return names;
    size_t at = u16(end + 16) | u16(end + 18) << 16;
    for (size_t n = u16(end + 10); n > 0 && at + 46 <= zip.size() && zip.compare(at, 4, "PK\x01\x02") == 0; --n) {
      names.insert(zip.substr(at + 46, u16(at + 28)));
      at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    return names;
  }
  void walkPackaged(const std::string& text, const std::string& at, const std::map<std::string, std::string>& prebuilt,
                    std::map<std::string, std::set<std::string>>& out) {
    yaml::Document doc;
    ASSERT_TRUE(yamlcore::Unmarshal(text, &doc).ok()) << text;
    auto resources = yaml::GetMapMapping(doc, "Resources");
    ASSERT_TRUE(resources && *resources) << text;
    const std::string code = "s3://assets/", nested = "https://s3.us-east-1.amazonaws.com/assets/";
    for (const auto& [id, resource] : **resources) {
      auto props = yaml::GetMapMapping(resource, "Properties");
      if (!props || !*props) continue;
      auto uri = yaml::GetMapString(*props, "CodeUri");
      auto location = yaml::GetMapString(*props, "Location");
      if (uri && uri->rfind(code, 0) == 0) {
        std::string zip = object("assets", uri->substr(code.size()));
        out[at + id] = zipEntries(zip);
        for (const auto& [file, bytes] : prebuilt)
          if (bytes == zip) out[at + id] = {file};
      } else if (location && location->rfind(nested, 0) == 0) {
        walkPackaged(object("assets", location->substr(nested.size())), at + id + "/", prebuilt, out);
      }
    }
  }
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

// sam takes a nested template's folder as the code of its function that
// names none, and copies a prebuilt archive through unbuilt, resolving it
// from the folder of the template that names it: the project's files, from
// the copies' folders too, at the top and nested, whether sam nests the
// stacks or, in the next deployment, the program does (for a sam older
// than 1.20).
TEST_P(SamReadingDeploy, NestedDefaultCodeAndPrebuiltArchivesAreTheProjectsFiles) {
  project.Write("template.yaml",
                "AWSTemplateFormatVersion: '2010-09-09'\nTransform: AWS::Serverless-2016-10-31\n"
                "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n"
                "  Charge:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: dist/charge.zip\n      Handler: charge.handler\n      Runtime: nodejs18.x\n"
                "  Web:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: web\n      Handler: index.handler\n      Runtime: nodejs18.x\n"
                "  Orders:\n    Type: AWS::Serverless::Application\n    Properties:\n"
                "      Location: services/orders/template.yaml\n");
  project.Write("services/orders/template.yaml",
                "Transform: AWS::Serverless-2016-10-31\nResources:\n"
                "  Place:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      Handler: orders.handler\n      Runtime: nodejs18.x\n"
                "  Refund:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                "      CodeUri: dist/refund.zip\n      Handler: refund.handler\n      Runtime: nodejs18.x\n");
  project.Write("services/orders/orders.js", "exports.handler = async () => 'placed';\n");
  project.Write("web/index.js", "exports.handler = async () => 'web';\n");
  writeZip("dist/charge.zip", {{"charge.js", "exports.handler = async () => 'charged';\n"}});
  writeZip("services/orders/dist/refund.zip", {{"refund.js", "exports.handler = async () => 'refunded';\n"}});
  const std::map<std::string, std::string> prebuilt = {
      {"dist/charge.zip", project.Read("dist/charge.zip")},
      {"services/orders/dist/refund.zip", project.Read("services/orders/dist/refund.zip")}};
  const std::map<std::string, std::set<std::string>> code = {
      {"Charge", {"dist/charge.zip"}},
      {"Web", {"index.js"}},
      {"Orders/Place", {"orders.js", "template.yaml", "dist/refund.zip"}},
      {"Orders/Refund", {"services/orders/dist/refund.zip"}}};

  auto r = deployTemplate();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectCreated();
  EXPECT_EQ(deployedCode(prebuilt), code);

  // The program's own nesting, in the next deployment of the stack.
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app","codebuildSamCliVersion":"1.13.0"})"));
  service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(testsupport::PrepareReply(false, "tag-2")));
  service.On("PUT", "/stacks/org1/app/preparelocal/tag-2", FakeReply::Json("{}"));
  sam.ClearRuns();
  r = deployTemplate("template.yaml", {{"FAKE_SAM_NESTED_BUILD", "0"}, {"FAKE_SAM_VERSION", "1.13.0"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(aws::CloudFormation(session()).DescribeStacks({"app-prod-cf", ""})->Stacks.at(0).StackStatus,
            "UPDATE_COMPLETE");
  size_t builds = 0;
  for (const auto& run : sam.Runs()) builds += run.args.at(0) == "build";
  EXPECT_EQ(builds, 2u);
  EXPECT_EQ(deployedCode(prebuilt), code);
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
