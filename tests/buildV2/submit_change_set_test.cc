// The SubmitChangeSet stage against moto: the change set of the packaged
// top template by framework, changeset-info.yaml, a second submission
// without changes, the debug lines and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "buildV2/actions.h"
#include "package_support.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

using buildV2test::kPrefix;

const std::string kPackaged = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
// Adds a queue to kPackaged, so that a submission against the existing stack has something to
// change.
const std::string kChanged = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n  Queue:\n    Type: AWS::SQS::Queue\n";

// Adds to the bucket fixture what a submission reads: the notification topic and a packaged
// template. Tests call packaged first, then submit, and look at the result through changeSetInfo
// or CloudFormation.
class SubmitChangeSet : public buildV2test::MotoAssets {
 protected:
  // The change set names this topic in its NotificationARNs, which the first test compares in
  // full.
  void SetUp() override {
    MotoAssets::SetUp();
    aws::ServiceClient sns(buildV2test::motoSession(), aws::ServiceInfo{"SNS", "sns", "sns", false});
    auto topic = aws::QueryCall(sns, "CreateTopic", "2010-03-31", {{"Name", "CorbelixCloudFormationNotifications"}});
    ASSERT_TRUE(topic.ok()) << topic.error().message;
  }
  // The packaged template at its place and, as the Package stage left it,
  // under its MD5 in the bucket.
  void packaged(const std::string& path, const std::string& text) {
    // The file and the object must hold the same bytes: the template URL is built from the MD5 of
    // the file, so any difference would make it point at a key that was never uploaded.
    dir.Write(path, text);
    aws::PutObjectInput put;
    put.Bucket = "assets-bucket";
    put.Key = kPrefix + platform::Hex(platform::Md5(text)) + ".template";
    put.Body = text;
    // A failed ASSERT here leaves only this helper; the calling test carries on and fails later.
    ASSERT_TRUE(aws::S3(buildV2test::motoSession()).PutObject(put).ok());
  }
  // The clock is replaced inside the callback, right before the action. SetClock receives its
  // address, so the object has to live until submitChangeSet returns.
  testsupport::RunResult submit(const buildV2::StageInfo& info) {
    return run(info, [](buildV2::StageInfo& record) {
      platform::FakeClock clock;
      platform::SetClock(&clock);
      buildV2::submitChangeSet(record);
    });
  }
  std::string changeSetInfo() { return dir.Read(".corbelix/changeset-info.yaml"); }
};

// Takes one stack through three submissions: created, unchanged and changed. Each has its own
// deployment tag, which gives its change set a name of its own, from app-prod-tag1 to
// app-prod-tag3.
TEST_F(SubmitChangeSet, CreatesTheChangeSetAndRecordsIt) {
  packaged(".corbelix/packaged-template.yaml", kPackaged);
  buildV2::StageInfo info = buildV2test::packageInfo("SAM", "template.yaml");
  info.Debug = true;
  auto r = submit(info);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  aws::CloudFormation cf(buildV2test::motoSession());
  auto described = cf.DescribeChangeSet({"app-prod-tag1", "app-prod", ""});
  ASSERT_TRUE(described.ok()) << described.error().message;
  EXPECT_EQ(described->Status, "CREATE_COMPLETE");
  EXPECT_TRUE(described->Parameters.empty());
  EXPECT_EQ(described->NotificationARNs,
            std::vector<std::string>{"arn:aws:sns:us-east-1:123456789012:CorbelixCloudFormationNotifications"});
  const std::string id = described->ChangeSetId, stack = described->StackId;
  ASSERT_FALSE(id.empty());

  // Id, then StackId, read back as the runner reads them.
  const std::string file = changeSetInfo();
  // The order is checked in the raw text, as the loaded map is only asked for values by key. "Id:
  // " also occurs inside "StackId: ", but were StackId first, at 0, that match would be at 5 and
  // the check would still fail.
  EXPECT_LT(file.find("Id: "), file.find("StackId: ")) << file;
  auto doc = yaml::LoadTemplate(dir.path() + "/.corbelix/changeset-info.yaml");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(yaml::GetMapString(*doc, "Id").value(), id);
  EXPECT_EQ(yaml::GetMapString(*doc, "StackId").value(), stack);

  // The same key that packaged uploaded to, worked out again from the text.
  const std::string url = "https://assets-bucket.s3.amazonaws.com/" + kPrefix +
                          platform::Hex(platform::Md5(kPackaged)) + ".template";
  // The full output is compared, with the identifiers taken from the service's own answer. The
  // stack did not exist before, hence CREATE and isNewCFStack: true.
  EXPECT_EQ(r.out, "[DEBUG] submitChangeSet: templatePath = .corbelix/packaged-template.yaml\n"
                   "[DEBUG] template URL = " + url + "\n"
                   "[DEBUG] changeSetType:\n[DEBUG] CREATE\n[DEBUG] isNewCFStack: true\n"
                   "Change Set Created:  {\n  Id: \"" + id + "\",\n  StackId: \"" + stack + "\"\n}\n");

  // The stack exists now: a submission without changes deletes the empty
  // change set and records that there is nothing to deploy, naming no
  // change set; one with changes updates the stack.
  ASSERT_TRUE(cf.ExecuteChangeSet({id, "", ""}).ok());
  // With Debug off and only the tag changed, the packaged template and its URL are the same as
  // before, so nothing differs from the deployed stack.
  info.Debug = false;
  info.DeploymentTag = "tag2";
  auto same = submit(info);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_FALSE(cf.DescribeChangeSet({"app-prod-tag2", "app-prod", ""}).ok());
  auto none = yaml::LoadTemplate(dir.path() + "/.corbelix/changeset-info.yaml");
  ASSERT_TRUE(none.ok());
  // The Id key stays in the file with empty text, while StackId still names the stack.
  EXPECT_EQ(yaml::GetMapString(*none, "Id").value(), "");
  EXPECT_EQ(yaml::GetMapString(*none, "StackId").value(), stack);
  // Only the start of the reason is compared; rfind with position 0 matches nowhere but at the
  // beginning.
  EXPECT_EQ(yaml::GetMapString(*none, "NoChanges").value().rfind("The submitted information didn't contain changes.", 0),
            0u);

  // Replaces the local template and uploads the new text under its own MD5, so the next submission
  // gets a different URL.
  packaged(".corbelix/packaged-template.yaml", kChanged);
  info.DeploymentTag = "tag3";
  auto changed = submit(info);
  ASSERT_EQ(changed.status, 0) << changed.err;
  auto third = cf.DescribeChangeSet({"app-prod-tag3", "app-prod", ""});
  ASSERT_TRUE(third.ok()) << third.error().message;
  // The same StackId shows that the change set belongs to the existing stack and that no second
  // one was made.
  EXPECT_EQ(third->StackId, stack);
  EXPECT_NE(changeSetInfo().find(third->ChangeSetId), std::string::npos);
}

// For CDK, templatePath is a stack name and becomes part of the file name; for SERVERLESS the
// packaged file has a fixed name unrelated to serverless.yml. An unknown framework is not an
// error: it gets a notice and the path under build.
TEST_F(SubmitChangeSet, PackagedTemplateByFramework) {
  struct {
    std::string framework, templatePath, packagedPath, notice;
  } cases[] = {
      {"CDK", "MyStack", ".corbelix/build/packaged-MyStack.template.json", ""},
      {"SERVERLESS", "serverless.yml", ".corbelix/build/cloudformation-template-update-stack.json", ""},
      {"Other", "template.yaml", ".corbelix/build/packaged-template.yaml",
       "Unknown framework 'Other' - assuming packaged template is '.corbelix/build/packaged-template.yaml'\n"},
  };
  int n = 0;
  for (auto& c : cases) {
    // The trailing YAML comment changes no resource but gives each case its own MD5, so a change
    // set cannot be made from the object another case uploaded.
    const std::string text = kPackaged + "# " + c.framework + "\n";
    packaged(c.packagedPath, text);
    // The manifest gives the stack's template as MyStack.template.json, the name that follows
    // packaged- in the expected path.
    if (c.framework == "CDK") dir.Write(".corbelix/build/manifest.json", buildV2test::cdkManifest(c.templatePath));
    buildV2::StageInfo info = buildV2test::packageInfo(c.framework, c.templatePath);
    // A fresh stack name per case, stack-1 to stack-3, so each submission creates a stack and none
    // meets the change set of an earlier case.
    info.CloudFormationStackName = "stack-" + std::to_string(++n);
    auto r = submit(info);
    ASSERT_EQ(r.status, 0) << c.framework << ": " << r.err;
    // For an empty notice this requires the output to begin with Change Set Created, so a notice
    // for a known framework would fail here.
    EXPECT_EQ(r.out.rfind(c.notice + "Change Set Created:", 0), 0u) << c.framework << ": " << r.out;
    auto described =
        aws::CloudFormation(buildV2test::motoSession()).DescribeChangeSet({info.CloudFormationStackName + "-tag1",
                                                                           info.CloudFormationStackName, ""});
    ASSERT_TRUE(described.ok()) << c.framework;
    EXPECT_EQ(described->Status, "CREATE_COMPLETE") << c.framework;
  }
}

TEST_F(SubmitChangeSet, Failures) {
  // Stands for the record of an earlier run. A failed submission must leave it exactly as it was,
  // which each case checks at its end.
  dir.Write(".corbelix/changeset-info.yaml", "Id: old\nStackId: old\n");
  struct {
    const char* name;
    // Runs just before the submission and brings about the failure, either by changing the record
    // or by writing a file into the project.
    std::function<void(buildV2::StageInfo&)> setup;
    std::string wantErrPrefix;
  } cases[] = {
      {"NoPackagedTemplate", [](buildV2::StageInfo& i) { i.Framework = "Other"; },
       "ERROR: stage 'SubmitChangeset' failed: Failed to open template (.corbelix/build/packaged-template.yaml): "},
      // The template object was never uploaded.
      {"CreateRefused",
       [this](buildV2::StageInfo&) { dir.Write(".corbelix/packaged-template.yaml", "Resources: {}\n"); },
       "ERROR: stage 'SubmitChangeset' failed: Unable to create changeset: "},
  };
  for (auto& c : cases) {
    buildV2::StageInfo info = buildV2test::packageInfo("SAM", "template.yaml");
    c.setup(info);
    auto r = submit(info);
    EXPECT_EQ(r.status, 1) << c.name;
    // Only the start is compared, because the text after it comes from the failed open or from the
    // service.
    EXPECT_EQ(r.err.rfind(c.wantErrPrefix, 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(changeSetInfo(), "Id: old\nStackId: old\n") << c.name;
  }
}

TEST_F(SubmitChangeSet, UnwritableChangeSetFileFailsTheStep) {
  packaged(".corbelix/packaged-template.yaml", kPackaged);
  // Writing a file below changeset-info.yaml turns that name into a directory, so the action
  // cannot create its file there. The template is packaged properly, which leaves the record as
  // the only thing to fail.
  dir.Write(".corbelix/changeset-info.yaml/keep", "");
  auto r = submit(buildV2test::packageInfo("SAM", "template.yaml"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to create yaml file at '.corbelix/changeset-info.yaml': "), std::string::npos)
      << r.err;
}

}  // namespace
