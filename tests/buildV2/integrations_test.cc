// The integrations stage: which files it touches, each file once, and its
// failure reports.
#include <gtest/gtest.h>

#include "buildV2/actions.h"
#include "template_stages_fixture.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

using buildV2test::inProject;
using testsupport::TempDir;

testsupport::RunResult addIntegrations(const TempDir& project, const buildV2::StageInfo& info) {
  return inProject(project.path(), info,
                   [](buildV2::StageInfo& i) { buildV2::addIntegrations(i.TemplatePath, i.Framework, i); });
}

buildV2::StageInfo withLayers(const std::string& framework, const std::string& templatePath) {
  auto info = buildV2test::stageInfo(framework, templatePath);
  info.IntegrationLayers = buildV2test::integrationLayers();
  return info;
}

std::string layersOf(const std::string& path, const std::string& function) {
  auto doc = yaml::LoadTemplate(path);
  EXPECT_TRUE(doc.ok());
  auto layers = yaml::Get(*doc, "$.Resources." + function + ".Properties.Layers");
  if (!layers || !layers->IsList()) return "<none>";
  std::string out;
  for (const auto& l : layers->AsList())
    out += (out.empty() ? "" : " ") + (l.IsString() ? std::string(l.AsString()) : "<map>");
  return out;
}

// Without integrations nothing is even rewritten: odd formatting and
// comments survive byte for byte.
TEST(AddIntegrations, NoIntegrationsLeaveTheBuildOutputAlone) {
  const std::string odd = "# built\nResources: {Fn: {Type: AWS::Serverless::Function,\n  Properties: {Runtime: python3.12}}}\n";
  for (auto layers : {std::optional<corbelixApi::IntegrationLayersInfo>(),
                      std::optional<corbelixApi::IntegrationLayersInfo>(corbelixApi::IntegrationLayersInfo{})}) {
    TempDir project;
    project.Write(".corbelix/build/template.yaml", odd);
    auto info = buildV2test::stageInfo("SAM", "template.yaml");
    info.IntegrationLayers = layers;
    info.Debug = true;
    auto r = addIntegrations(project, info);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(project.Read(".corbelix/build/template.yaml"), odd);
    EXPECT_EQ(r.out, "[DEBUG] addIntegrations: template path = .corbelix/build/template.yaml\n\n");
  }
}

// A nested template that two resources name gets each layer once; nested
// templates come before their parent; an image function is a function like
// any other.
TEST(AddIntegrations, SharedNestedTemplateOnceAndChildrenFirst) {
  TempDir project;
  buildV2test::copySamProject(project);
  auto info = withLayers("SAM", "template.yaml");
  info.Debug = true;
  auto r = addIntegrations(project, info);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string nested = project.path() + "/.corbelix/build/Api/template.yaml";
  EXPECT_EQ(layersOf(nested, "ApiFn"), "arn:aws:lambda:eu-west-1:123456789012:layer:watch:2");
  EXPECT_EQ(layersOf(nested, "ImageFn"), "arn:aws:lambda:eu-west-1:123456789012:layer:watch:2");
  EXPECT_EQ(layersOf(project.path() + "/.corbelix/build/template.yaml", "Fn"),
            "<map> arn:aws:lambda:eu-west-1:123456789012:layer:acme-python:7 "
            "arn:aws:lambda:eu-west-1:123456789012:layer:watch:2");
  size_t child = r.out.find("template path = .corbelix/build/Api/template.yaml\n");
  size_t top = r.out.find("template path = .corbelix/build/template.yaml\n");
  ASSERT_NE(child, std::string::npos) << r.out;
  ASSERT_NE(top, std::string::npos) << r.out;
  EXPECT_LT(child, top);
  EXPECT_EQ(r.out.find("template path = .corbelix/build/Api/template.yaml\n", child + 1), std::string::npos);
  // The Node integration has an empty layer ARN: nothing of it is applied.
  EXPECT_EQ(r.out.find("Adding acme integration layer to ApiFn"), std::string::npos);
  EXPECT_NE(r.out.find("Adding watch integration layer to ImageFn\n"), std::string::npos);
  // The token's value is never printed.
  EXPECT_EQ(r.out.find("acme-secret-token"), std::string::npos);
}

TEST(AddIntegrations, CdkStackTemplateAndItsNestedTemplates) {
  TempDir project;
  project.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("MyStack"));
  project.Write(".corbelix/build/MyStack.template.json",
                R"({"Resources": {"Inner": {"Type": "AWS::CloudFormation::Stack",
                    "Properties": {"TemplateURL": "MyStackInner.nested.template.json"}}}})");
  project.Write(".corbelix/build/MyStackInner.nested.template.json",
                R"({"Resources": {"Fn": {"Type": "AWS::Serverless::Function", "Properties": {"Runtime": "python3.11"}}}})");
  auto r = addIntegrations(project, withLayers("CDK", "MyStack"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(layersOf(project.path() + "/.corbelix/build/MyStackInner.nested.template.json", "Fn"),
            "arn:aws:lambda:eu-west-1:123456789012:layer:acme-python:7 "
            "arn:aws:lambda:eu-west-1:123456789012:layer:watch:2");
}

TEST(AddIntegrations, FailureReports) {
  struct Case {
    const char* name;
    std::string top;  // empty: no built template
    std::string err;  // what standard error begins with
  } cases[] = {
      // The walk reads each template before its visit: what it cannot read
      // is its failure.
      {"no build output", "",
       "ERROR: stage 'AddIntegrations' failed: : Error loading template: Failed to load template: open "
       ".corbelix/build/template.yaml: "},
      {"missing nested template",
       "Resources: {N: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: gone.yaml}}}\n",
       "ERROR: stage 'AddIntegrations' failed: : "},
      {"resources not a map", "Resources: [a]\n",
       "ERROR: stage 'AddIntegrations' failed: : Failed to find resources in template: "},
      {"resource not a map", "Resources: {A: text}\n", "ERROR: stage 'AddIntegrations' failed: : Failed to get resource 'A': "},
      // What the rules find themselves ends the process with the message
      // alone.
      {"empty resource", "Resources: {A: }\n", "Failed to get Type for 'A': "},
      {"properties not a map", "Resources: {A: {Type: AWS::Serverless::Function, Properties: [x]}}\n",
       "No properties for function 'A': "},
      {"layers not a list",
       "Resources: {A: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.12, Layers: arn:x}}}\n",
       "Function A.Properties.Layers is not of expected type (array)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    if (!c.top.empty()) project.Write(".corbelix/build/template.yaml", c.top);
    auto r = addIntegrations(project, withLayers("SAM", "template.yaml"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    if (!c.top.empty()) {
      EXPECT_EQ(project.Read(".corbelix/build/template.yaml"), c.top);
    }
  }
}

}  // namespace
