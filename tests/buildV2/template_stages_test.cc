// The AddIntegrations stage's two steps on the build output of each
// framework, in the order of the default deploy spec: the
// templates after each step match golden files.
#include <gtest/gtest.h>

#include "buildV2/actions.h"
#include "template_stages_fixture.h"

namespace {

using buildV2test::deployment;
using buildV2test::expectGolden;
using buildV2test::inProject;
using buildV2test::readFile;
using testsupport::TempDir;

void runStep(const std::string& project, const buildV2::StageInfo& info, bool integrations) {
  auto r = inProject(project, info, [integrations](buildV2::StageInfo& i) {
    if (integrations)
      buildV2::addIntegrations(i.TemplatePath, i.Framework, i);
    else
      buildV2::addEnvironmentContext(i.TemplatePath, i.Framework, i);
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

TEST(TemplateStages, SamBuildOutput) {
  TempDir project;
  buildV2test::copySamProject(project);
  const std::string own = project.Read("template.yaml");
  auto info = deployment("SAM", "template.yaml");

  runStep(project.path(), info, true);
  expectGolden(project.Read(".corbelix/build/template.yaml"), "sam-integrations-template.yaml");
  expectGolden(project.Read(".corbelix/build/Api/template.yaml"), "sam-integrations-Api-template.yaml");

  runStep(project.path(), info, false);
  expectGolden(project.Read(".corbelix/build/template.yaml"), "sam-context-template.yaml");
  expectGolden(project.Read(".corbelix/build/Api/template.yaml"), "sam-context-Api-template.yaml");
  EXPECT_EQ(project.Read("template.yaml"), own);
}

TEST(TemplateStages, CdkSynthOutput) {
  TempDir project;
  buildV2test::copyBuilt(project, "cdk-AppStack.template.json", "AppStack.template.json");
  project.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest("AppStack"));
  auto info = deployment("CDK", "AppStack");
  runStep(project.path(), info, true);
  expectGolden(project.Read(".corbelix/build/AppStack.template.json"), "cdk-integrations-AppStack.template.json");
  runStep(project.path(), info, false);
  expectGolden(project.Read(".corbelix/build/AppStack.template.json"), "cdk-context-AppStack.template.json");
}

TEST(TemplateStages, ServerlessPackageOutput) {
  TempDir project;
  const std::string built = "cloudformation-template-update-stack.json";
  buildV2test::copyBuilt(project, "sls-cloudformation-template-update-stack.json", built);
  project.Write("serverless.yml", "service: app\n");
  auto info = deployment("SERVERLESS", "serverless.yml");
  runStep(project.path(), info, true);
  expectGolden(project.Read(".corbelix/build/" + built), "sls-integrations-" + built);
  runStep(project.path(), info, false);
  expectGolden(project.Read(".corbelix/build/" + built), "sls-context-" + built);
  EXPECT_EQ(project.Read("serverless.yml"), "service: app\n");
}

// A framework without default actions: the notice, and no file is changed.
TEST(TemplateStages, UnknownFrameworkLeavesTheProjectAlone) {
  TempDir project;
  buildV2test::copySamProject(project);
  const std::string own = project.Read("template.yaml");
  const std::string built = project.Read(".corbelix/build/template.yaml");
  auto info = deployment("PULUMI", "template.yaml");
  for (bool integrations : {true, false}) {
    auto r = inProject(project.path(), info, [integrations](buildV2::StageInfo& i) {
      if (integrations)
        buildV2::addIntegrations(i.TemplatePath, i.Framework, i);
      else
        buildV2::addEnvironmentContext(i.TemplatePath, i.Framework, i);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Unknown framework 'PULUMI' - no default actions available\n");
    EXPECT_EQ(project.Read("template.yaml"), own);
    EXPECT_EQ(project.Read(".corbelix/build/template.yaml"), built);
  }
}

}  // namespace
