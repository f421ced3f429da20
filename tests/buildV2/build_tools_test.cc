// The CDK and Serverless Framework builds run the real cdk and sls that
// scripts/setup installs, offline; the rewritten templates match golden
// files (CORBELIX_UPDATE_GOLDEN=1 writes them anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "buildV2/actions.h"
#include "buildV2/build.h"
#include "golden.h"
#include "stage_support.h"

namespace {

namespace fs = std::filesystem;
using buildV2test::inProject;
using buildV2test::stageInfo;
using buildV2test::testdata;
using buildV2test::toolEnv;
using testsupport::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void expectGolden(const std::string& got, const std::string& golden) {
  testsupport::ExpectGolden(got, testdata(golden));
}

class ToolBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!buildV2test::toolsInstalled())
      GTEST_FAIL() << "no cdk and sls in " << buildV2test::toolsDir() << ": run scripts/setup";
  }
  std::string copyFixture(const std::string& name) {
    std::string to = project.path() + "/" + name;
    fs::copy(testdata(name), to, fs::copy_options::recursive);
    return to;
  }
  testsupport::RunResult runBuild(const std::string& dir, const buildV2::StageInfo& info) {
    auto env = toolEnv(home.path());
    env["PATH"] = buildV2test::toolsBin() + ":/usr/bin:/bin";
    return inProject(dir, info, [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
  }
  TempDir home, project;
};

TEST_F(ToolBuild, CdkSynthTemplateDeploysFromTheAssetsBucket) {
  std::string app = copyFixture("cdk-app");
  auto info = stageInfo("CDK", "AppStack");
  info.Debug = true;
  auto r = runBuild(app, info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectGolden(readAll(app + "/.corbelix/build/AppStack.template.json"), "cdk-AppStack.template.json");
  // What cdk writes on standard output (the template) never shows.
  EXPECT_EQ(r.out.find("[cdk synth -o .corbelix/build AppStack]\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("Resources:"), std::string::npos) << r.out;
  for (const char* line : {"[DEBUG] buildCDK: template path = .corbelix/build/AppStack.template.json\n\n",
                           "[DEBUG] buildCDK: NOT Deleting parameter Greeting, default = hello\n",
                           "[DEBUG] buildCDK: NOT Deleting parameter Retries, default = 3\n",
                           "[DEBUG] buildCDK: NOT Deleting parameter Memory, default = 256\n",
                           "[DEBUG] buildCDK: Deleting parameter Token\n", "[DEBUG] Updated Hello4A628BD4\n",
                           "[DEBUG]  -> Bucket = assets-bucket\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

TEST_F(ToolBuild, FailedCdkSynthShowsItsErrorText) {
  std::string app = copyFixture("cdk-app");
  auto r = runBuild(app, stageInfo("CDK", "NoSuchStack"));
  EXPECT_EQ(r.status, 1);
  size_t failure = r.err.find("ERROR: stage 'Build' failed: cdk synth failed: exit status 1\n");
  ASSERT_NE(failure, std::string::npos) << r.err;
  // cdk's own complaint, as it came and again in the message.
  size_t complaint = r.err.find("NoSuchStack");
  EXPECT_LT(complaint, failure);
  EXPECT_NE(r.err.find("NoSuchStack", failure), std::string::npos) << r.err;
}

TEST_F(ToolBuild, SlsPackageTemplateDeploysFromTheAssetsBucket) {
  std::string service = copyFixture("sls-service");
  auto info = stageInfo("SERVERLESS", "serverless.yml");
  info.EphemeralID = "-";
  info.Debug = true;
  auto r = runBuild(service, info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expectGolden(readAll(service + "/.corbelix/build/cloudformation-template-update-stack.json"),
               "sls-cloudformation-template-update-stack.json");
  // The framework runs in a mirror of the service without the work folder
  // and writes into the work folder by its absolute path.
  EXPECT_EQ(r.out.find("[DEBUG] buildSLS: stage name = prod\n\n[sls package --stage prod --region eu-west-1 "
                       "--config serverless.yml -p " +
                       fs::canonical(service).string() + "/.corbelix/build]\n"),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("[DEBUG]  -> Key = deployments/prod/app/2026-12-16T05:00:00Z/app.zip\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists(service + "/.corbelix/build/app.zip"));
}

TEST_F(ToolBuild, EphemeralIdIsTheServerlessStageAndFailuresShowSlsText) {
  std::string service = copyFixture("sls-service");
  auto info = stageInfo("SERVERLESS", "missing.yml");
  info.EphemeralID = "pr-7";
  auto r = runBuild(service, info);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("[sls package --stage pr-7 --region eu-west-1 --config missing.yml -p " +
                       fs::canonical(service).string() + "/.corbelix/build]\n"),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("ERROR: stage 'Build' failed: sls package failed: exit status 1\n"), std::string::npos)
      << r.err;
}

// A CDK stack whose template is the file at path, with no assets.
void updateCdk(const std::string& path, const buildV2::StageInfo& info) {
  buildV2::CdkStack stack;
  stack.assemblyDir = ".corbelix/build";
  stack.templateFile = path;
  buildV2::updateCDKTemplate(stack, info);
}

// The rewriting on templates the tools would not write.
testsupport::RunResult rewrite(const TempDir& project, const std::string& text,
                               void (*update)(const std::string&, const buildV2::StageInfo&)) {
  project.Write(".corbelix/build/t.json", text);
  return inProject(project.path(), stageInfo("SERVERLESS", "serverless.yml"),
                   [update](buildV2::StageInfo& i) { update(".corbelix/build/t.json", i); });
}

TEST(SlsTemplate, CodeAndContentMoveToTheDeploymentPrefix) {
  TempDir project;
  auto r = rewrite(project,
                   R"({"Resources": {
        "Fn": {"Type": "AWS::Lambda::Function", "Properties": {"Code": {
          "S3Bucket": {"Ref": "ServerlessDeploymentBucket"}, "S3Key": "serverless/app/prod/1-2/app.zip"}}},
        "Layer": {"Type": "AWS::Lambda::LayerVersion",
          "Properties": {"Content": {"S3Bucket": "x", "S3Key": "layer.zip"}}},
        "Nothing": null,
        "ServerlessDeploymentBucket": {"Type": "AWS::S3::Bucket"},
        "ServerlessDeploymentBucketPolicy": {"Type": "AWS::S3::BucketPolicy"}}})",
                   buildV2::updateSLSTemplate);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(project.Read(".corbelix/build/t.json"),
            "{\n"
            "\t\"Resources\": {\n"
            "\t\t\"Fn\": {\n"
            "\t\t\t\"Properties\": {\n"
            "\t\t\t\t\"Code\": {\n"
            "\t\t\t\t\t\"S3Bucket\": \"assets-bucket\",\n"
            "\t\t\t\t\t\"S3Key\": \"deployments/prod/app/2026-12-16T05:00:00Z/app.zip\"\n"
            "\t\t\t\t}\n"
            "\t\t\t},\n"
            "\t\t\t\"Type\": \"AWS::Lambda::Function\"\n"
            "\t\t},\n"
            "\t\t\"Layer\": {\n"
            "\t\t\t\"Properties\": {\n"
            "\t\t\t\t\"Content\": {\n"
            "\t\t\t\t\t\"S3Bucket\": \"assets-bucket\",\n"
            "\t\t\t\t\t\"S3Key\": \"deployments/prod/app/2026-12-16T05:00:00Z/layer.zip\"\n"
            "\t\t\t\t}\n"
            "\t\t\t},\n"
            "\t\t\t\"Type\": \"AWS::Lambda::LayerVersion\"\n"
            "\t\t},\n"
            "\t\t\"Nothing\": null\n"
            "\t}\n"
            "}\n");
}

TEST(SlsTemplate, TemplatesItCannotRewriteStayAsTheToolWroteThem) {
  struct Case {
    const char* name;
    const char* text;
    std::string message;
  };
  const Case cases[] = {
      {"intrinsic S3Key",
       R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function",
                                "Properties": {"Code": {"S3Key": {"Fn::Sub": "k"}}}}}})",
       "ERROR: stage 'Build' failed: Template does not have a S3Key string for 'Fn'\n: Template does not have a S3Key "
       "string for 'Fn'\n\n"},
      {"function without Properties", R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function"}}})",
       "Template does not have a S3Key string for 'Fn'\n"},
      {"Code not a map",
       R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function", "Properties": {"Code": "inline"}}}})",
       "ERROR: stage 'Build' failed: Failed to get 'Fn' Properties.Code: key 'Code' is not a map from string\n"},
      {"resource not a map", R"({"Resources": {"Fn": [1]}})",
       "ERROR: stage 'Build' failed: Failed to get resource 'Fn': key 'Fn' is not a map from string\n"},
      {"Outputs not a map", R"({"Resources": {}, "Outputs": 3})",
       "ERROR: stage 'Build' failed: Failed to get Outputs in template: key 'Outputs' is not a map from string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    auto r = rewrite(project, c.text, buildV2::updateSLSTemplate);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(project.Read(".corbelix/build/t.json"), c.text);
  }
}

TEST(SlsTemplate, OutputsWithoutTheBucketNameOrNoneAtAll) {
  for (const char* text : {R"({"Resources": {}, "Outputs": {"Other": {"Value": "v"}}})", R"({"Resources": {}})"}) {
    SCOPED_TRACE(text);
    TempDir project;
    auto r = rewrite(project, text, buildV2::updateSLSTemplate);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(CdkTemplate, FunctionsWithoutCodeToMoveFailOrStay) {
  struct Case {
    const char* name;
    const char* text;
    std::string message;  // empty: succeeds
  };
  const Case cases[] = {
      {"function without Code", R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function", "Properties": {}}}})",
       "ERROR: stage 'Build' failed: Template does not have a Properties.Code map for 'Fn'\n"},
      {"Properties not a map", R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function", "Properties": [1]}}})",
       "ERROR: stage 'Build' failed: Failed to get 'Fn' Properties: key 'Properties' is not a map from string\n"},
      {"Metadata not a map",
       R"({"Resources": {"Fn": {"Type": "AWS::Lambda::Function", "Properties": {"Code": {}}, "Metadata": 1}}})",
       "ERROR: stage 'Build' failed: Failed to get 'Fn' Metadata: key 'Metadata' is not a map from string\n"},
      {"parameter not a map", R"({"Parameters": {"P": "x"}, "Resources": {}})",
       "ERROR: stage 'Build' failed: Failed to get parameter 'P': key 'P' is not a map from string\n"},
      {"inline code stays",
       R"({"Parameters": {"Gone": null},
           "Resources": {"Fn": {"Type": "AWS::Lambda::Function", "Properties": {"Code": {"ZipFile": "x"}}}}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    auto r = rewrite(project, c.text, updateCdk);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(project.Read(".corbelix/build/t.json"),
                "{\n\t\"Parameters\": {},\n\t\"Resources\": {\n\t\t\"Fn\": {\n\t\t\t\"Properties\": {\n"
                "\t\t\t\t\"Code\": {\n\t\t\t\t\t\"ZipFile\": \"x\"\n\t\t\t\t}\n\t\t\t},\n"
                "\t\t\t\"Type\": \"AWS::Lambda::Function\"\n\t\t}\n\t}\n}\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(project.Read(".corbelix/build/t.json"), c.text);
    }
  }
}

// A parameter the template still refers to stays whatever its default;
// a number is a default. What only the tool's own code location referred
// to goes with it.
TEST(CdkTemplate, ParametersTheTemplateRefersToStay) {
  TempDir project;
  auto r = rewrite(project, R"({
    "Parameters": {"Sized": {"Type": "Number"}, "Named": {"Type": "String"}, "Switch": {"Type": "String"},
                   "Asset": {"Type": "String"}, "Counted": {"Type": "Number", "Default": 3},
                   "Listed": {"Type": "CommaDelimitedList", "Default": ["a"]}},
    "Conditions": {"On": {"Fn::Equals": [{"Ref": "Switch"}, "x"]}},
    "Resources": {
      "Q": {"Type": "AWS::SQS::Queue",
            "Properties": {"DelaySeconds": {"Ref": "Sized"}, "QueueName": {"Fn::Sub": ["${Named}-${!Literal}", {}]}}},
      "Fn": {"Type": "AWS::Lambda::Function", "Metadata": {"aws:asset:path": "asset.1"},
             "Properties": {"Code": {"S3Bucket": {"Ref": "Asset"}, "S3Key": "k"}}}}})",
                   updateCdk);
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(project.Read(".corbelix/build/t.json"));
  std::vector<std::string> kept;
  for (const auto& [name, body] : doc["Parameters"].items()) kept.push_back(name);
  EXPECT_EQ(kept, (std::vector<std::string>{"Counted", "Named", "Sized", "Switch"}));
  EXPECT_EQ(doc["Parameters"]["Counted"]["Default"], 3);
}

}  // namespace

// Every form in which a template names a file asset of the manifest moves
// to the assets bucket; the Metadata that records the asset stays, and a
// nested stack's template is the file beside its parent, rewritten too.
TEST(CdkTemplate, EveryReferenceToAFileAssetMovesToTheAssetsBucket) {
  TempDir project;
  const std::string bucket = "cdk-q-assets-${AWS::AccountId}-${AWS::Region}";
  const nlohmann::json sub = {{"Fn::Sub", bucket}};
  const nlohmann::json destination = {{"bucketName", bucket}, {"objectKey", "h1.zip"}};
  project.Write(".corbelix/build/S.assets.json",
                nlohmann::json{{"files",
                                {{"h1", {{"source", {{"path", "asset.h1"}, {"packaging", "zip"}}},
                                         {"destinations", {{"d", destination}}}}},
                                 {"h2", {{"source", {{"path", "N.nested.template.json"}, {"packaging", "file"}}},
                                         {"destinations", {{"d", {{"bucketName", bucket}, {"objectKey", "h2.json"}}}}}}}}}}
                    .dump());
  const nlohmann::json fnMetadata = {{"aws:asset:path", "asset.h1"}, {"aws:asset:property", "Code"}};
  const nlohmann::json fn = {{"Type", "AWS::Lambda::Function"},
                             {"Metadata", fnMetadata},
                             {"Properties", {{"Code", {{"S3Bucket", sub}, {"S3Key", "h1.zip"}}}}}};
  const std::string sb = R"({"Fn::Sub": "cdk-q-assets-${AWS::AccountId}-${AWS::Region}"})";
  nlohmann::json top = nlohmann::json::parse(R"({"Resources": {"Reader": {"Type": "AWS::Lambda::Function",
      "Properties": {"Code": {"ZipFile": "x"}, "Environment": {"Variables": {
        "URL": {"Fn::Sub": "https://s3.${AWS::Region}.${AWS::URLSuffix}/cdk-q-assets-${AWS::AccountId}-${AWS::Region}/h1.zip"},
        "ARN": {"Fn::Join": ["", ["arn:", {"Ref": "AWS::Partition"}, ":s3:::", )" + sb + R"(, "/h1.zip"]]},
        "NAMED": {"Fn::Sub": ["${B}/x", {"B": )" + sb + R"(}]},
        "RESOLVED": "cdk-q-assets-123456789012-eu-west-1"}}}},
    "Inner": {"Type": "AWS::CloudFormation::Stack",
      "Metadata": {"aws:asset:path": "N.nested.template.json", "aws:asset:property": "TemplateURL"},
      "Properties": {"TemplateURL": {"Fn::Join": ["", ["https://s3.", {"Ref": "AWS::Region"}, "/", )" + sb +
                                             R"(, "/h2.json"]]}}}}})");
  top["Resources"]["Fn"] = fn;
  project.Write(".corbelix/build/S.template.json", top.dump());
  project.Write(".corbelix/build/N.nested.template.json", nlohmann::json{{"Resources", {{"Fn", fn}}}}.dump());
  auto info = stageInfo("CDK", "S");
  info.AwsAccountID = "123456789012";
  project.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("S", true));
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) {
    buildV2::updateCDKTemplate(buildV2::builtCdkStack("S", "Build"), i);
  });
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string key = "deployments/prod/app/2026-12-16T05:00:00Z/h1.zip";
  const nlohmann::json code = {{"S3Bucket", "assets-bucket"}, {"S3Key", key}};
  auto built = nlohmann::json::parse(project.Read(".corbelix/build/S.template.json"));
  EXPECT_EQ(built["Resources"]["Fn"]["Properties"]["Code"], code);
  EXPECT_EQ(built["Resources"]["Fn"]["Metadata"], fnMetadata);
  const auto& vars = built["Resources"]["Reader"]["Properties"]["Environment"]["Variables"];
  EXPECT_EQ(vars["URL"], nlohmann::json({{"Fn::Sub", "https://s3.${AWS::Region}.${AWS::URLSuffix}/assets-bucket/" + key}}));
  EXPECT_EQ(vars["ARN"], nlohmann::json({{"Fn::Join", {"", {"arn:", {{"Ref", "AWS::Partition"}}, ":s3:::",
                                                                "assets-bucket", "/" + key}}}}));
  EXPECT_EQ(vars["NAMED"], nlohmann::json({{"Fn::Sub", {"${B}/x", {{"B", "assets-bucket"}}}}}));
  EXPECT_EQ(vars["RESOLVED"], "assets-bucket");
  EXPECT_EQ(built["Resources"]["Inner"]["Properties"]["TemplateURL"], "N.nested.template.json");
  auto nested = nlohmann::json::parse(project.Read(".corbelix/build/N.nested.template.json"));
  EXPECT_EQ(nested["Resources"]["Fn"]["Properties"]["Code"], code);
}

// cdk synth names a stack's files after its artifact id, in the assembly of
// its stage: the stack is found by the display name it was asked for, in
// assemblies nested at any depth, with its asset manifest and metadata.
TEST(CdkAssembly, StacksAreFoundByTheirDisplayNameInNestedAssemblies) {
  TempDir project;
  auto nestedAssembly = [](const std::string& dir) {
    return nlohmann::json{{"type", "cdk:cloud-assembly"}, {"properties", {{"directoryName", dir}}}};
  };
  project.Write("out/manifest.json",
                nlohmann::json{{"artifacts",
                                {{"assembly-Prod", nestedAssembly("assembly-Prod")},
                                 {"GroupUnderB9DC1F6E",
                                  {{"type", "aws:cloudformation:stack"},
                                   {"properties", {{"templateFile", "GroupUnderB9DC1F6E.template.json"}}},
                                   {"metadata", {{"/Group/Under", nlohmann::json::array()}}},
                                   {"displayName", "Group/Under"}}}}}}
                    .dump());
  project.Write("out/assembly-Prod/manifest.json",
                nlohmann::json{{"artifacts", {{"assembly-Prod-Eu", nestedAssembly("assembly-Prod-Eu")}}}}.dump());
  project.Write("out/assembly-Prod/assembly-Prod-Eu/manifest.json",
                nlohmann::json{{"artifacts",
                                {{"ProdEuApi1A2B3C4D.assets",
                                  {{"type", "cdk:asset-manifest"},
                                   {"properties", {{"file", "ProdEuApi1A2B3C4D.assets.json"}}}}},
                                 {"ProdEuApi1A2B3C4D",
                                  {{"type", "aws:cloudformation:stack"},
                                   {"properties", {{"templateFile", "ProdEuApi1A2B3C4D.template.json"}}},
                                   {"dependencies", {"ProdEuApi1A2B3C4D.assets"}},
                                   {"additionalMetadataFile", "ProdEuApi1A2B3C4D.metadata.json"},
                                   {"displayName", "Prod/Eu/Api"}}}}}}
                    .dump());
  const std::string out = project.path() + "/out";
  auto deep = buildV2::findCdkStack(out, "Prod/Eu/Api");
  ASSERT_TRUE(deep) << deep.error().message;
  EXPECT_EQ(deep->assemblyDir, out + "/assembly-Prod/assembly-Prod-Eu");
  EXPECT_EQ(deep->templateFile, deep->assemblyDir + "/ProdEuApi1A2B3C4D.template.json");
  EXPECT_EQ(deep->assetManifest, deep->assemblyDir + "/ProdEuApi1A2B3C4D.assets.json");
  EXPECT_EQ(deep->metadataFile, deep->assemblyDir + "/ProdEuApi1A2B3C4D.metadata.json");
  auto under = buildV2::findCdkStack(out, "Group/Under");
  ASSERT_TRUE(under) << under.error().message;
  EXPECT_EQ(under->templateFile, out + "/GroupUnderB9DC1F6E.template.json");
  EXPECT_EQ(under->assetManifest, "");
  EXPECT_EQ(under->metadata, R"({"/Group/Under":[]})");
  // An artifact id is no display name, and no file name is made up.
  for (const char* name : {"GroupUnderB9DC1F6E", "Prod/Eu", "Api", "Nope"}) {
    auto missing = buildV2::findCdkStack(out, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().message, "the cloud assembly in " + out + " has no stack '" + name + "'");
  }
}

// The legacy synthesizer names an asset's bucket and "<prefix>||<key>" by
// parameters: every reference to them, wherever it stands (a layer's
// content, a variable, a nested stack's parameters), names the upload, the
// selections and joins of them fold to texts, and the parameters go.
TEST(CdkTemplate, LegacyAssetParametersNameTheUploads) {
  TempDir project;
  const std::string p = "AssetParametersabc";
  const nlohmann::json asset = {{"type", "aws:cdk:asset"},
                                {"data",
                                 {{"path", "asset.abc"},
                                  {"id", "abc"},
                                  {"packaging", "zip"},
                                  {"sourceHash", "abc"},
                                  {"s3BucketParameter", p + "S3Bucket1"},
                                  {"s3KeyParameter", p + "S3VersionKey2"},
                                  {"artifactHashParameter", p + "ArtifactHash3"}}}};
  project.Write(".corbelix/build/manifest.json",
                nlohmann::json{{"artifacts",
                                {{"L",
                                  {{"type", "aws:cloudformation:stack"},
                                   {"properties", {{"templateFile", "L.template.json"}}},
                                   {"metadata", {{"/L", {asset}}}}}}}}}
                    .dump());
  const std::string key = R"({"Ref": ")" + p + R"(S3VersionKey2"})";
  const std::string objectKey = R"({"Fn::Join": ["", [{"Fn::Select": [0, {"Fn::Split": ["||", )" + key +
                                R"(]}]}, {"Fn::Select": [1, {"Fn::Split": ["||", )" + key + R"(]}]}]]})";
  project.Write(".corbelix/build/L.template.json", R"({
    "Parameters": {")" + p + R"(S3Bucket1": {"Type": "String"}, ")" + p + R"(S3VersionKey2": {"Type": "String"},
                   ")" + p + R"(ArtifactHash3": {"Type": "String"}},
    "Resources": {
      "Libs": {"Type": "AWS::Lambda::LayerVersion", "Metadata": {"aws:asset:path": "asset.abc"},
               "Properties": {"Content": {"S3Bucket": {"Ref": ")" + p + R"(S3Bucket1"}, "S3Key": )" + objectKey + R"(}}},
      "Q": {"Type": "AWS::SQS::Queue", "Properties": {"Tags": [{"Key": "hash", "Value": {"Ref": ")" + p +
                                                    R"(ArtifactHash3"}}]}},
      "Inner": {"Type": "AWS::CloudFormation::Stack", "Properties": {"TemplateURL": "https://x/y",
                "Parameters": {"refKey": )" + key + R"(, "refBucket": {"Ref": ")" + p + R"(S3Bucket1"}}}}}})");
  auto r = inProject(project.path(), stageInfo("CDK", "L"), [](buildV2::StageInfo& i) {
    buildV2::updateCDKTemplate(buildV2::builtCdkStack("L", "Build"), i);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  auto built = nlohmann::json::parse(project.Read(".corbelix/build/L.template.json"));
  const std::string prefix = "deployments/prod/app/2026-12-16T05:00:00Z/";
  EXPECT_EQ(built["Parameters"], nlohmann::json::object());
  EXPECT_EQ(built["Resources"]["Libs"]["Properties"]["Content"],
            nlohmann::json({{"S3Bucket", "assets-bucket"}, {"S3Key", prefix + "asset.abc"}}));
  EXPECT_EQ(built["Resources"]["Q"]["Properties"]["Tags"][0]["Value"], "abc");
  EXPECT_EQ(built["Resources"]["Inner"]["Properties"]["Parameters"],
            nlohmann::json({{"refKey", prefix + "||asset.abc"}, {"refBucket", "assets-bucket"}}));
}
