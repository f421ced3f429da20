// The default Build, Package and SubmitChangeset actions behind the phase
// runner, with no-op override scripts for the phases not in this test's
// reach: the nested template is built, packaged and copied back before its
// parent, and the change set names the object the Package phase uploaded.
#include <gtest/gtest.h>

#include <string>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "build_fixture.h"
#include "build/actions.h"
#include "fake_sam.h"
#include "platform/clock.h"

namespace {

class DefaultPhases : public buildtest::MotoBucket {};

TEST_F(DefaultPhases, OwnNestingBuildsPackagesAndSubmits) {
  aws::ServiceClient sns(*buildtest::testSession(), aws::ServiceInfo{"SNS", "sns", "sns", false});
  ASSERT_TRUE(aws::QueryCall(sns, "CreateTopic", "2010-03-31", {{"Name", "CorbelixCloudFormationNotifications"}}).ok());

  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  const std::string top =
      "Resources:\n  Api:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: "
      "api/template.yaml\n";
  const std::string api = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
  for (const std::string prefix : {"", ".corbelix/"}) {
    dir.Write(prefix + "template.yaml", top);
    dir.Write(prefix + "api/template.yaml", api);
  }
  build::BuildStages overrides;
  const std::string noop = dir.Write("deployHooks/corbelix.noop", "#!/bin/sh\nexit 0\n", 0755);
  for (std::string* f : {&overrides.ConvertEdgeFunctions, &overrides.ConvertContainerFunctions,
                         &overrides.RestoreContainerFunctions, &overrides.RestoreEdgeFunctions})
    *f = noop;

  const std::string packaged = "Description: packaged\nResources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
  testsupport::ForkOptions o;
  o.env["SHELL"] = std::nullopt;
  o.env["FAKE_SAM_PACKAGED_TEMPLATE"] = dir.Write("packaged.yaml", packaged);
  auto r = buildtest::RunInProject(
      dir.path(), false,
      [&] {
        sam.Export();
        platform::FakeClock clock;
        platform::SetClock(&clock);
        buildtest::ChildRun().info.GitRef = "unknown reference";
        if (!build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", overrides).ok()) return 98;
        build::StageInfo& stage = *buildtest::ChildRun().info.Stage;
        build::runStage(buildtest::ChildRun(), "SubmitChangeset", build::changeset, overrides, "template.yaml", stage,
                        buildtest::ChildRun().info.AwsSession);
        return 0;
      },
      o);
  ASSERT_EQ(r.status, 0) << r.err << r.out;

  std::vector<std::vector<std::string>> calls;
  for (auto& run : sam.Runs()) calls.push_back({run.args[0], run.args.size() > 2 ? run.args[2] : ""});
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"build", ".corbelix/api/template.yaml"},
                                                          {"package", ".aws-sam/build/template.yaml"},
                                                          {"build", ".corbelix/template.yaml"},
                                                          {"package", ".aws-sam/build/template.yaml"}}));
  // The nested work copy holds its packaged form.
  EXPECT_EQ(dir.Read(".corbelix/api/template.yaml"), packaged);
  EXPECT_EQ(dir.Read(".corbelix/template.yaml"), top);

  aws::CloudFormation cf(*buildtest::testSession());
  auto described = cf.DescribeChangeSet({"app-prod-tag1", "app-prod", ""});
  ASSERT_TRUE(described.ok()) << described.error().message;
  EXPECT_EQ(described->Status, "CREATE_COMPLETE");
  EXPECT_EQ(dir.Read(".corbelix/changeset.info"), described->ChangeSetId + "\n" + described->StackId + "\n");
  EXPECT_NE(r.out.find("\nSubmitChangeset Phase: Succeeded\n\n"), std::string::npos) << r.out;
}

}  // namespace
