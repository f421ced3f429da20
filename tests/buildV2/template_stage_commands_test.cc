// The two template stages as the runner starts them: corbelix deploy-stage
// add-integrations and add-environment-context with the stage information
// in CORBELIX_DEPLOY_INFO.
#include <gtest/gtest.h>

#include "../aws/moto_fixture.h"
#include "aws/ec2.h"
#include "cli_runner.h"
#include "buildV2/stage_info.h"
#include "pty_runner.h"
#include "template_stages_fixture.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

using buildV2test::expectGolden;
using testsupport::TempDir;

// Starts the built binary as a process of its own. The record reaches it only through the
// environment variable, and what it does comes back as output and as files below the project, its
// working directory.
testsupport::RunResult stage(const std::string& subcommand, const TempDir& project, const buildV2::StageInfo& info) {
  testsupport::RunOptions o;
  o.args = {"deploy-stage", subcommand};
  o.cwd = project.path();
  o.env = {{"CORBELIX_DEPLOY_INFO", buildV2::EncodeStageInfo(info).value()}};
  return testsupport::Run(o);
}

// The two built-in steps give the same templates as the
// actions called directly.
TEST(TemplateStageCommands, SamBuildOutputThroughTheCommands) {
  TempDir project;
  buildV2test::copySamProject(project);
  auto info = buildV2test::deployment("SAM", "template.yaml");

  auto r = stage("add-integrations", project, info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 41 is the length of the expected line without its line break: 16 characters up to the name and
  // 25 for CORBELIX_ADD_INTEGRATIONS.
  EXPECT_EQ(r.out.substr(0, 41), "Corbelix Alias: CORBELIX_ADD_INTEGRATIONS");
  EXPECT_NE(r.out.find("Adding acme integration layer to Fn\n"), std::string::npos) << r.out;
  expectGolden(project.Read(".corbelix/build/template.yaml"), "sam-integrations-template.yaml");
  expectGolden(project.Read(".corbelix/build/Api/template.yaml"), "sam-integrations-Api-template.yaml");

  // Works on the files the first command left in .corbelix/build, so the two commands have to run
  // in this order for the context templates to match.
  r = stage("add-environment-context", project, info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared: apart from its alias line, this step prints nothing.
  EXPECT_EQ(r.out, "Corbelix Alias: CORBELIX_ADD_ENVIRONMENT_CONTEXT\n");
  expectGolden(project.Read(".corbelix/build/template.yaml"), "sam-context-template.yaml");
  expectGolden(project.Read(".corbelix/build/Api/template.yaml"), "sam-context-Api-template.yaml");
}

TEST(TemplateStageCommands, FailedStepEndsWithStatusOne) {
  TempDir project;
  // CloudFormation takes a name or a list of names for DependsOn; a map is neither, and the error
  // must name both the resource and the type found.
  project.Write(".corbelix/build/template.yaml", "Resources: {A: {Type: X, DependsOn: {a: b}}}\n");
  auto r = stage("add-environment-context", project, buildV2test::stageInfo("SAM", "template.yaml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: stage 'Update Template' failed: Unexpected type of DependsOn in resource 'A': "
                       "map[string]interface {}\n\n"),
            std::string::npos)
      << r.err;
}

// Gives these tests a suite name of their own while keeping the server and the credentials of
// MotoTest.
class TemplateStageCommandLookups : public MotoTest {};

// The stage process does not force non-interactive mode: the credentials
// question of a lookup reaches the terminal.
TEST_F(TemplateStageCommandLookups, DefaultVpcAsksForCredentials) {
  // The region has to equal the one stageInfo puts in the record, or the expected VPC would come
  // from a different region than the one the stage looks in.
  aws::EC2 ec2(Good().WithRegion("eu-west-1"));
  auto vpcs = ec2.DescribeVpcs({{}, {{"isDefault", {"true"}}}});
  // Exactly one default VPC is required, so that Vpcs[0] is the only answer the stage can find.
  ASSERT_TRUE(vpcs.ok() && vpcs->Vpcs.size() == 1);

  TempDir project;
  // The parameter is declared without a Default; its name is what calls for the lookup, and the
  // stage writes the VPC's id in as the Default.
  project.Write(".corbelix/build/template.yaml", "Parameters: {DefaultVPCId: {Type: String}}\nResources: {}\n");
  testsupport::PtyOptions o;
  o.args = {"deploy-stage", "add-environment-context"};
  o.cwd = project.path();
  o.env = {{"CORBELIX_DEPLOY_INFO", buildV2::EncodeStageInfo(buildV2test::stageInfo("SAM", "template.yaml")).value()},
           {"AWS_ENDPOINT_URL", server_->url()},
           {"AWS_ACCESS_KEY_ID", keyId_},
           {"AWS_SECRET_ACCESS_KEY", secret_}};
  // The carriage return is what the Enter key sends on a terminal.
  o.steps = {{"Do you want to use the AWS credentials from your environment?", "y\r"}};
  auto r = testsupport::RunOnPty(o);
  // Checked before the status, so that a question that never appeared is reported as such and with
  // the terminal output.
  ASSERT_TRUE(r.stepsDone) << r.output;
  ASSERT_EQ(r.status, 0) << r.output;
  auto doc = yaml::LoadTemplate(project.path() + "/.corbelix/build/template.yaml");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(yaml::Get(*doc, "$.Parameters.DefaultVPCId.Default")->AsString(), vpcs->Vpcs[0].VpcId);
}

}  // namespace
