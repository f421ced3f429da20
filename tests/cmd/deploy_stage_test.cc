// A local deployment with a user's deploy specification, run by the built
// binary against moto and the fake service: every stage is a child
// process, the last one this program's own `deploy-stage
// execute-change-set`; a failing step is reported as the failed prepare.
// Also the deploy-stage command's own refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "aws/cloudformation.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "local_deploy_fixture.h"

namespace {

using nlohmann::json;
using testsupport::FakeReply;

// Records the stage name, the template place and a variable of the
// organisation's build environment, and keeps the document of the stage.
const char* recordStep =
    "#!/bin/sh\n"
    "printf '%s|%s|%s|%s\\n' \"$1\" \"$CORBELIX_TEMPLATE_DIR\" \"$CORBELIX_TEMPLATE_NAME\" \"$FROM_SETTINGS\" "
    ">> steps.log\n"
    "printf '%s' \"$CORBELIX_DEPLOY_INFO\" > \"doc-$1.json\"\n";

// The first four stages run the same recorder with their own label. The label of addIntegrations
// is "integrations", so that is what shows up in steps.log and in the name doc-integrations.json.
// SetUp writes no steps/submit.sh: a test whose deployment gets as far as submitChangeSet has to
// write it before calling deploy().
const char* userSpec =
    "stages:\n"
    "  setup:\n    - ./steps/record.sh setup\n"
    "  build:\n    - ./steps/record.sh build\n"
    "  addIntegrations:\n    - ./steps/record.sh integrations\n"
    "  package:\n    - ./steps/record.sh package\n"
    "  submitChangeSet:\n    - ./steps/submit.sh\n"
    "  executeChangeSet:\n    - corbelix deploy-stage execute-change-set\n";

class LocalDeploy : public localdeploytest::LocalDeployFixture {
 protected:
  void SetUp() override {
    LocalDeployFixture::SetUp();
    project.Write("corbelix.deployspec.yaml", userSpec);
    // The specification calls the script by its path, so it needs the execute bit; with a plain
    // file mode the setup stage would fail.
    project.Write("steps/record.sh", recordStep, 0755);
  }
  // This hides the base class's deploy, so the qualified name is needed: an unqualified call with
  // two arguments would find just this method and not compile.
  testsupport::RunResult deploy() { return LocalDeployFixture::deploy("infra/template.yaml", env()); }
};

TEST_F(LocalDeploy, UserSpecificationRunsEveryStageAndExecutesTheChangeSet) {
  // The test creates the change set itself, because the submit step below is a plain shell script
  // that merely hands its ids on.
  aws::CloudFormation cf(aws::NewStaticSession("AKIDDEPLOY", "deploy-secret", "", "us-east-1"));
  aws::CreateChangeSetInput in;
  // The name has to equal the cloudFormationStackName in the document expected below, since that
  // stack's status is checked at the end.
  in.StackName = "app-prod-cf";
  in.ChangeSetName = "corbelix-7";
  // CREATE suits a stack that does not exist yet. CloudFormation then holds the stack in
  // REVIEW_IN_PROGRESS until the change set is executed.
  in.ChangeSetType = "CREATE";
  in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
  auto made = cf.CreateChangeSet(in);
  ASSERT_TRUE(made.ok()) << made.error().message;
  // Written after CreateChangeSet because the script's text contains the new ids. It leaves Id and
  // StackId as two YAML lines in .corbelix/changeset-info.yaml, the file from which
  // execute-change-set learns what to run. The single quotes keep the shell from touching the ids.
  project.Write("steps/submit.sh",
                "#!/bin/sh\nmkdir -p .corbelix\nprintf 'Id: \"%s\"\\nStackId: \"%s\"\\n' '" + made->Id + "' '" +
                    made->StackId + "' > .corbelix/changeset-info.yaml\n",
                0755);

  auto r = deploy();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The recorder appends to the log, so comparing the whole file checks the order of the stages
  // and that none ran twice. The path infra/template.yaml arrives split as "infra/" and
  // "template.yaml", with the slash kept on the directory.
  EXPECT_EQ(project.Read("steps.log"),
            "setup|infra/|template.yaml|yes\nbuild|infra/|template.yaml|yes\n"
            "integrations|infra/|template.yaml|yes\npackage|infra/|template.yaml|yes\n");
  const std::string document =
      R"({"OrgID":"org1","stackName":"app","environmentName":"prod","EnvironmentID":42,"ephemeralId":"",)"
      R"("templatePath":"infra/template.yaml","framework":"SAM","region":"us-east-1",)"
      R"("startTime":"2024-05-01T10:00:00Z","s3BucketName":"assets","s3BucketNameUsEast1":"assets-use1",)"
      R"("cloudFormationStackName":"app-prod-cf","isNewCloudFormationStack":true,"isTopLevel":false,)"
      R"("DeploymentID":7,"DeploymentTag":"tag-1","UseParamPrefix":false,"UseContainer":false,)"
      R"("awsAccountId":"123456789012","integrationLayersInfo":{"lumigo":{"python":{"arn":"arn:\u003clayer\u003e"}}},)"
      R"("ParallelBuild":true,"Debug":false,"UseSamNested":true,"BuildForLocalInvokeOrStartApi":false})";
  // The first and the fourth stage saw the same document, so the stages between them did not alter
  // it.
  EXPECT_EQ(project.Read("doc-setup.json"), document);
  EXPECT_EQ(project.Read("doc-package.json"), document);

  EXPECT_NE(r.out.find("Stage SubmitChangeSet: Succeeded\n\n"
                       "Stage ExecuteChangeSet: Starting...\n"
                       "Stage ExecuteChangeSet: step 1/1: Starting...\n"
                       "Stage ExecuteChangeSet: step 1/1: corbelix deploy-stage execute-change-set\n"),
            std::string::npos)
      << r.out;
  // The message about the stack comes from the child process and has to stand in the parent's
  // output before the parent reports the step as succeeded.
  EXPECT_NE(r.out.find("\nStack was successfully deployed\n\nStage ExecuteChangeSet: step 1/1: Succeeded\n\n"
                       "Stage ExecuteChangeSet: Succeeded\n\n"),
            std::string::npos)
      << r.out;

  auto started = service.RequestsTo("POST", "/stacks/org1/app/preparelocal");
  ASSERT_EQ(started.size(), 1u);
  // Parsed before comparing, so the order of the keys does not matter here, unlike in the stage
  // document above.
  EXPECT_EQ(json::parse(started[0].body), json({{"environment", "prod"}, {"reference", "unknown reference"}}));
  auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  // One report in all: executing the change set afterwards adds no second one. Its ids are those
  // the submit script wrote.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(json::parse(reports[0].body), json({{"status", "successful"},
                                                {"environment", "prod"},
                                                {"changeSetId", made->Id},
                                                {"changeSetStackId", made->StackId}}));
  auto stack = cf.DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok()) << stack.error().message;
  // Creating the change set alone would have left REVIEW_IN_PROGRESS, so this status shows that
  // the last stage really executed it.
  EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");
}

TEST_F(LocalDeploy, AFailingStepReportsTheFailedPrepare) {
  // The script ends before it writes changeset-info.yaml, so no change set is needed here. Its
  // exit status 2 appears in the messages, while the deploy itself ends with 1.
  project.Write("steps/submit.sh", "#!/bin/sh\necho 'no template here' >&2\nexit 2\n", 0755);
  auto r = deploy();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Stage SubmitChangeSet: step 1/1: ./steps/submit.sh\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Stage ExecuteChangeSet"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no template here\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error: stage 'SubmitChangeSet' failed: exit status 2\n"), std::string::npos) << r.err;
  auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
  ASSERT_EQ(reports.size(), 1u);
  // The report adds the step's error output, trailing newline included, to the text; the program's
  // own error line above stops at the exit status.
  EXPECT_EQ(json::parse(reports[0].body),
            json({{"status", "failed"},
                  {"environment", "prod"},
                  {"message", "Stage 'SubmitChangeSet' failed: exit status 2: no template here\n"}}));
}

// The stages execute the change set themselves, so the account is checked
// before the first one runs.
TEST_F(LocalDeploy, CredentialsOfAnotherAccountRunNoStage) {
  // This reply names account 999999999999, while the credentials belong to 123456789012, the other
  // number in the expected message.
  service.On("POST", "/stacks/org1/app/preparelocal",
             FakeReply::Json(R"({"cloudFormationStackName":"app-prod-cf","awsAccountId":"999999999999",)"
                             R"("region":"us-east-1","deploymentTag":"tag-1","assetsBucketName":"assets"})"));
  auto r = deploy();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("The AWS account associated with this environment doesn't match the provided AWS account.\n"
                       "\tEnvironment Account ID:     999999999999\n\tAWS Credentials Account ID: 123456789012\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Stage Setup"), std::string::npos) << r.out;
  // The setup step would have created the log, so its absence shows that no recorder ran, whatever
  // the output says.
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/steps.log"));
}

// Status 1 marks a command that started and failed, 255 a command line that was refused. The
// second run supplies "{}" so that the extra argument is the cause of the refusal and not an
// absent document.
TEST(DeployStage, RefusesWithoutItsDocumentOrWithArguments) {
  auto r = testsupport::RunCorbelix({"deploy-stage", "build"}, {{"CORBELIX_DEPLOY_INFO", std::nullopt}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error: CORBELIX_DEPLOY_INFO is unset or empty"), std::string::npos) << r.err;

  r = testsupport::RunCorbelix({"deploy-stage", "package", "extra"}, {{"CORBELIX_DEPLOY_INFO", "{}"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out.find("Corbelix Alias"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("unknown command \"extra\" for \"corbelix deploy-stage package\""), std::string::npos) << r.err;

  r = testsupport::RunCorbelix({"deploy-stage", "execute-change-set"});
  EXPECT_EQ(r.status, 1);
  // The text after the colon is left out of the comparison because it gives the reason why the
  // file could not be read.
  EXPECT_NE(r.err.find("Error: failed to load changeset info '.corbelix/changeset-info.yaml': "), std::string::npos)
      << r.err;
}

TEST(DeployStage, HiddenGroupOfNineStageCommands) {
  auto root = testsupport::RunCorbelix({"--help"});
  // The group is hidden from the root help, yet it still runs when named, as the next call shows.
  EXPECT_EQ(root.out.find("deploy-stage"), std::string::npos);
  auto r = testsupport::RunCorbelix({"deploy-stage"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Execute deployment steps\n\nUsage:\n  corbelix deploy-stage [command]\n"), std::string::npos)
      << r.out;
  // The nine commands are checked in two blocks, five here and four below, so other entries may
  // stand between them in the sorted list.
  EXPECT_NE(r.out.find("  add-environment-context Resolve environment parameters in the template\n"
                       "  add-integrations        Add third-party integrations to the template\n"
                       "  build                   Invoke sam build\n"
                       "  convert-edge-functions  Convert Lambda@Edge function resources\n"
                       "  execute-change-set      Execute the CloudFormation change set\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  package                 Invoke sam package\n"
                       "  restore-edge-functions  Restore Lamba@Edge function resources\n"
                       "  setup                   Set up the machine environment for a deployment\n"
                       "  submit-change-set       Create a change set in CloudFormation\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
