// Pipeline 2's stage runner: the stage information document, the steps as
// child processes with their environment, the failure report and the
// change set report to the fake service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "config/credentials.h"
#include "fake_service.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "quenlo/quenlo.h"
#include "utils/aws_session.h"

namespace {

using testsupport::FakeReply;

// The strings all differ, so two swapped keys would show in the encoded document. Later tests rely
// on org1, app, prod and eph for the service paths and report bodies.
buildV2::StageInfo fullRecord() {
  buildV2::StageInfo s;
  s.OrgID = "org1";
  s.StackName = "app";
  s.EnvironmentName = "prod";
  s.EnvironmentID = 9007199254740993;  // not representable as a double
  s.EphemeralID = "eph";
  s.TemplatePath = "infra/template.yaml";
  s.Framework = "SAM";
  s.Region = "eu-west-1";
  s.StartTime = "2024-05-01T10:00:00Z";
  s.S3BucketName = "assets";
  s.S3BucketNameUsEast1 = "assets-use1";
  s.CloudFormationStackName = "app-prod";
  s.IsNewCloudFormationStack = true;
  s.IsTopLevel = false;
  s.DeploymentID = -7;
  s.DeploymentTag = "tag<&>";
  s.UseParamPrefix = true;
  s.UseContainer = false;
  s.AwsAccountID = "123456789012";
  // The layer value tests free-form JSON: 18446744073709551615 is the largest unsigned 64-bit
  // number and does not fit a signed one, 1.0 has an empty fraction, and the keys are not in
  // alphabetical order.
  s.IntegrationLayers = corbelixApi::IntegrationLayersInfo{
      {"lumigo", {{"python", corbelixApi::Json::parse(R"({"z":1.0,"arn":"arn:<x>","n":18446744073709551615})")}}}};
  s.ParallelBuild = true;
  s.Debug = false;
  s.UseSamNested = true;
  s.BuildForLocalInvokeOrStartApi = false;
  return s;
}

// The record's own keys keep a fixed order and mixed letter case, while the keys inside a layer
// come out sorted: z, arn, n become arn, n, z. 1.0 is written as 1, and <, > and & are escaped
// even in nested strings. EnvironmentID would end in 2 instead of 3 if it passed through a double.
const std::string fullDocument =
    R"({"OrgID":"org1","stackName":"app","environmentName":"prod","EnvironmentID":9007199254740993,)"
    R"("ephemeralId":"eph","templatePath":"infra/template.yaml","framework":"SAM","region":"eu-west-1",)"
    R"("startTime":"2024-05-01T10:00:00Z","s3BucketName":"assets","s3BucketNameUsEast1":"assets-use1",)"
    R"("cloudFormationStackName":"app-prod","isNewCloudFormationStack":true,"isTopLevel":false,)"
    R"("DeploymentID":-7,"DeploymentTag":"tag\u003c\u0026\u003e","UseParamPrefix":true,"UseContainer":false,)"
    R"("awsAccountId":"123456789012","integrationLayersInfo":{"lumigo":{"python":)"
    R"({"arn":"arn:\u003cx\u003e","n":18446744073709551615,"z":1}}},)"
    R"("ParallelBuild":true,"Debug":false,"UseSamNested":true,"BuildForLocalInvokeOrStartApi":false})";

TEST(StageDocument, KeysInOrderWithEscapesAndExactIntegers) {
  EXPECT_EQ(buildV2::EncodeStageInfo(fullRecord()).value(), fullDocument);

  // Default fields are written too, never left out: empty strings, 0 and false. Layers that are
  // not set become null, not an empty object.
  buildV2::StageInfo empty;
  EXPECT_EQ(buildV2::EncodeStageInfo(empty).value(),
            R"({"OrgID":"","stackName":"","environmentName":"","EnvironmentID":0,"ephemeralId":"","templatePath":"",)"
            R"("framework":"","region":"","startTime":"","s3BucketName":"","s3BucketNameUsEast1":"",)"
            R"("cloudFormationStackName":"","isNewCloudFormationStack":false,"isTopLevel":false,"DeploymentID":0,)"
            R"("DeploymentTag":"","UseParamPrefix":false,"UseContainer":false,"awsAccountId":"",)"
            R"("integrationLayersInfo":null,"ParallelBuild":false,"Debug":false,"UseSamNested":false,)"
            R"("BuildForLocalInvokeOrStartApi":false})");
}

TEST(StageDocument, DecodesWhatItWritesAndIgnoresOtherKeys) {
  // Compares the encoded text rather than the fields, so a field lost or rounded in decoding shows
  // up without a comparison for each one.
  auto back = buildV2::DecodeStageInfo(fullDocument);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(buildV2::EncodeStageInfo(*back).value(), fullDocument);

  // Keys that are absent leave the default value, an unknown key is skipped whatever its value,
  // and null leaves the layers unset.
  auto partial = buildV2::DecodeStageInfo(R"({"stackName":"app","other":[1,2],"DEBUG":true,"integrationLayersInfo":null})");
  ASSERT_TRUE(partial.ok()) << partial.error().message;
  EXPECT_EQ(partial->StackName, "app");
  EXPECT_TRUE(partial->Debug);  // letter case of a key does not matter
  EXPECT_EQ(partial->EnvironmentID, 0);
  EXPECT_FALSE(partial->IntegrationLayers);

  // A number in quotes is not converted; the message names the field and both types.
  auto wrongKind = buildV2::DecodeStageInfo(R"({"EnvironmentID":"7"})");
  ASSERT_FALSE(wrongKind.ok());
  EXPECT_EQ(wrongKind.error().message,
            "json: cannot unmarshal string into field StageInfo.EnvironmentID of type int64");
  EXPECT_FALSE(buildV2::DecodeStageInfo("{").ok());
}

// A step that records its arguments and environment in the working directory.
const char* recorder =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\"; done > args.txt\n"
    "printf '%s|%s\\n' \"$CORBELIX_TEMPLATE_DIR\" \"$CORBELIX_TEMPLATE_NAME\" >> template.txt\n"
    "printf '%s' \"$CORBELIX_DEPLOY_INFO\" > doc.json\n"
    "printf '%s|%s|%s|%s\\n' \"${AWS_PROFILE-unset}\" \"${AWS_ACCESS_KEY_ID-unset}\" "
    "\"${AWS_SECRET_ACCESS_KEY-unset}\" \"${AWS_SESSION_TOKEN-unset}\" > aws.txt\n";

// Each test runs the code in a forked process whose working directory is dir. The recorder step
// leaves files there and the test reads them afterwards. The recorder overwrites its files except
// template.txt, to which it appends.
class StageRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Steps are executed as programs, so the script needs its execute permission.
    script = dir.Write("step.sh", recorder, 0755);
    // options points the update host at this same service, which therefore needs a version to
    // answer with.
    service.SetLatestVersion("5.1.11");
  }
  // Environment of the forked runner. CORBELIX_DEPLOY_INFO without a value is removed, so a
  // document seen by a step must come from the runner. The AWS variables hold recognisable values,
  // so inherited credentials can be told from the session's. HOME is the temporary directory,
  // which keeps the user's own files out of the tests.
  testsupport::ForkOptions options() {
    testsupport::ForkOptions o;
    o.cwd = dir.path();
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"HOME", dir.path()},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"},
             {"CORBELIX_DEPLOY_INFO", std::nullopt},
             {"AWS_PROFILE", "from-env"},
             {"AWS_ACCESS_KEY_ID", "AKIDENV"},
             {"AWS_SECRET_ACCESS_KEY", "env-secret"},
             {"AWS_SESSION_TOKEN", "env-token"}};
    return o;
  }
  // Called inside the forked process, where the keys from options are in the environment. It is
  // static so that lambdas without captures can call it. Colour is off because the error texts are
  // compared literally.
  static void serviceSettings() {
    (void)quenlo::BindEnv("env", "_CORBELIX_ENV");
    quenlo::SetDefault("env", "prod");
    (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
    (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
    config::ResetForTests();
    fatal::SetColourEnabled(false);
  }
  testsupport::TempDir dir;
  std::string script;
  testsupport::FakeService service;
};

// The path is split after its last slash, and the directory keeps that slash:
// infra/app/template.yaml gives infra/app/ and template.yaml. Without a slash the directory is
// ".", after a final slash the name is empty, and a backslash is an ordinary character.
TEST_F(StageRunner, StepsSeeTheDocumentAndTheTemplatePlace) {
  struct Case {
    std::string templatePath, want;
  } cases[] = {{"template.yaml", ".|template.yaml"},
               {"infra/app/template.yaml", "infra/app/|template.yaml"},
               {"infra/", "infra/|"},
               {"a\\b.yaml", ".|a\\b.yaml"}};
  for (const Case& c : cases) {
    // The recorder appends to this file, so the line of the case before has to go.
    std::remove((dir.path() + "/template.txt").c_str());
    auto r = testsupport::RunForked(
        [&] {
          buildV2::StageInfo info = fullRecord();
          info.TemplatePath = c.templatePath;
          // The command is split at each single space and no shell takes part. The two spaces
          // after the script thus enclose an empty first argument, which gives [][two][words].
          buildV2::runStage("Build", {script + "  two words"}, info, false);
          return 0;
        },
        options());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("template.txt"), c.want + "\n") << c.templatePath;
  }
  EXPECT_EQ(dir.Read("args.txt"), "[][two][words]");
  // doc.json is overwritten by each run and so holds the last case's document. This path must stay
  // equal to that of the last row in the table.
  buildV2::StageInfo last = fullRecord();
  last.TemplatePath = "a\\b.yaml";
  EXPECT_EQ(dir.Read("doc.json"), buildV2::EncodeStageInfo(last).value());
}

TEST_F(StageRunner, StageLinesAndSkippedStages) {
  auto r = testsupport::RunForked(
      [&] {
        // A stage without steps prints one line and no Starting or Succeeded, and the run goes on.
        buildV2::runStage("Setup", {}, fullRecord(), false);
        buildV2::runStage("Package", {script + " a", script + " b"}, fullRecord(), false);
        return 0;
      },
      options());
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so the blank lines after each step and after the stage are part
  // of the contract.
  EXPECT_EQ(r.out,
            "Stage Setup: no steps defined, skipping\n"
            "Stage Package: Starting...\n"
            "Stage Package: step 1/2: Starting...\nStage Package: step 1/2: " + script + " a\n"
            "Stage Package: step 1/2: Succeeded\n\n"
            "Stage Package: step 2/2: Starting...\nStage Package: step 2/2: " + script + " b\n"
            "Stage Package: step 2/2: Succeeded\n\n"
            "Stage Package: Succeeded\n\n");
  // Both steps write this file; the second one's argument shows that it ran last.
  EXPECT_EQ(dir.Read("args.txt"), "[b]");
}

// Steps get the session's credentials and nothing else: a key session
// drops the profile, a profile session hands the profile on without keys.
TEST_F(StageRunner, StepsGetTheSessionsCredentials) {
  // want lists profile, key, secret and token as the step saw them. The recorder prints "unset"
  // only for a variable that does not exist, so one that was merely emptied would show as nothing
  // and fail. With no session at all, the inherited variables pass through unchanged.
  struct Case {
    std::string name, profile, key, secret, token, want;
  } cases[] = {
      {"keys", "", "AKIDSESSION", "session-secret", "", "unset|AKIDSESSION|session-secret|unset"},
      {"keys and token", "", "AKIDSESSION", "session-secret", "tok", "unset|AKIDSESSION|session-secret|tok"},
      {"profile", "dev", "", "", "", "dev|unset|unset|unset"},
      {"profile and keys", "dev", "AKIDSESSION", "session-secret", "tok", "dev|AKIDSESSION|session-secret|tok"},
      {"no session", "", "", "", "", "from-env|AKIDENV|env-secret|env-token"},
  };
  for (const Case& c : cases) {
    auto r = testsupport::RunForked(
        [&] {
          // The session is global to the process. Setting it in the forked child keeps one case
          // from leaking into the next.
          utils::SessionInfo.Profile = c.profile;
          utils::SessionInfo.AccessKeyId = c.key;
          utils::SessionInfo.SecretAccessKey = c.secret;
          utils::SessionInfo.SessionToken = c.token;
          // After the stage the runner checks its own environment and tells the result by exit
          // status: 7 if one of the variables has vanished, 8 if the profile was replaced.
          buildV2::runStage("Setup", {script}, fullRecord(), false);
          // Only the steps see the session's variables; the runner's own
          // environment stays as it was.
          for (const char* name : {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"})
            if (!std::getenv(name)) return 7;
          return std::string(std::getenv("AWS_PROFILE")) == "from-env" ? 0 : 8;
        },
        options());
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(dir.Read("aws.txt"), c.want + "\n") << c.name;
  }
}

// A failure ends the process with status 1, so the report has to be sent before the exit. The
// cases vary the kind of failure: an exit status with and without standard error, and a program
// that can't be started.
TEST_F(StageRunner, AFailingStepIsReportedWithItsStandardError) {
  dir.Write("fail.sh", "#!/bin/sh\necho 'bad input' >&2\nexit 3\n", 0755);
  dir.Write("quiet.sh", "#!/bin/sh\nexit 4\n", 0755);
  service.On("PUT", "/stacks/org1/app/preparelocal/tag1", FakeReply::Json("{}"));
  // The report appends the step's standard error after a colon and keeps its newline; with no
  // standard error the message ends at the status, as for quiet.sh. On the terminal the same text
  // has already been passed through, so the error line there does not repeat it.
  struct Case {
    std::string step;
    bool buildOnly;
    std::string wantErr, wantMessage;  // no message: nothing sent
  } cases[] = {
      {"./fail.sh", false, "bad input\nError: stage 'Build' failed: exit status 3\n",
       "Stage 'Build' failed: exit status 3: bad input\n"},
      {"./quiet.sh", false, "Error: stage 'Build' failed: exit status 4\n", "Stage 'Build' failed: exit status 4"},
      {"./fail.sh", true, "bad input\nError: stage 'Build' failed: exit status 3\n", ""},
      {"./missing.sh", false, "Error: stage 'Build' failed: exec: \"./missing.sh\": No such file or directory\n",
       "Stage 'Build' failed: exec: \"./missing.sh\": No such file or directory"},
      // A leading space names an empty program.
      {" ./fail.sh", false, "Error: stage 'Build' failed: exec: \"\": executable file not found in $PATH\n",
       "Stage 'Build' failed: exec: \"\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    // The service outlives the cases, so requests from the case before would spoil the counts.
    service.ClearRequests();
    auto r = testsupport::RunForked(
        [&] {
          serviceSettings();
          buildV2::StageInfo info = fullRecord();
          info.DeploymentTag = "tag1";
          // An empty ID must leave the key out of the report altogether, as checked below; the
          // test of full runs covers the case where it is sent.
          info.EphemeralID = "";
          // The recorder is the second step. It would create args.txt, whose absence at the end
          // proves that a failing first step stops the stage.
          buildV2::runStage("Build", {c.step, script}, info, c.buildOnly);
          return 0;
        },
        options());
    EXPECT_EQ(r.status, 1) << c.step;
    // The output ends after the command line: no Succeeded line and no mention of the second step.
    EXPECT_EQ(r.out, "Stage Build: Starting...\nStage Build: step 1/2: Starting...\nStage Build: step 1/2: " +
                         c.step + "\n")
        << c.step;
    EXPECT_EQ(r.err, c.wantErr) << c.step;
    auto puts = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag1");
    if (c.wantMessage.empty()) {
      // A build-only run sends nothing to the service, not even the failure.
      EXPECT_TRUE(service.ServiceRequests().empty()) << c.step;
      continue;
    }
    // Stops the test here if the count is wrong, because the next line reads the first request.
    ASSERT_EQ(puts.size(), 1u) << c.step << r.err;
    auto body = nlohmann::json::parse(puts[0].body);
    EXPECT_EQ(body["status"], "failed");
    EXPECT_EQ(body["environment"], "prod");
    EXPECT_FALSE(body.contains("ephemeralId"));
    EXPECT_EQ(body["message"], c.wantMessage);
  }
  EXPECT_FALSE(std::ifstream(dir.path() + "/args.txt").good());  // the second step never ran
}

// The settings are fetched before the specification is looked at, which is why the reply is needed
// although no stage runs.
TEST_F(StageRunner, ASpecificationWithoutStagesFailsInSetup) {
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"FROM_SETTINGS":"1"}}})"));
  auto r = testsupport::RunForked(
      [] {
        serviceSettings();
        buildV2::RunStages(buildV2::DeploySpec{}, fullRecord(), false, false);
        return 0;
      },
      options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: stage 'setup' failed: : 'stages' must be defined in deployspec\n\n");
  // The single request is the settings lookup, so this failure is not reported to the service even
  // though the run is not build-only.
  auto requests = service.ServiceRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/settings/org/build-environment");
}

// Build-only stops after AddIntegrations; prepare-only reports the change
// set but does not execute it; a full run executes after the report.
TEST_F(StageRunner, StagesRunInOrderUpToTheRunsEnd) {
  // The value reaches the steps as FROM_SETTINGS, and each logged line ends in it. A stage started
  // without the organisation's environment would log a name with nothing after it.
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"FROM_SETTINGS":"1"}}})"));
  service.On("PUT", "/stacks/org1/app/preparelocal/tag1", FakeReply::Json("{}"));
  dir.Write("log.sh", "#!/bin/sh\necho \"$1 $FROM_SETTINGS\" >> stages.txt\n", 0755);
  // The steps here only log, so the file with the change set's identifiers is put in place by the
  // test. The report reads it.
  dir.Write(".corbelix/changeset-info.yaml", "Id: arn:cs\nStackId: arn:stack\n");
  // The lists stand for the stages by position: setup, build, integrations, package, submit,
  // execute. The third has two steps, which shows that the steps of a stage keep their order too.
  auto spec = std::make_shared<buildV2::Stages>(buildV2::Stages{{"./log.sh setup"},
                                                                {"./log.sh build"},
                                                                {"./log.sh integrations", "./log.sh context"},
                                                                {"./log.sh package"},
                                                                {"./log.sh submit"},
                                                                {"./log.sh execute"}});
  struct Case {
    bool buildOnly, prepareOnly;
    std::string want;
    size_t reports;
  } cases[] = {
      {true, false, "setup 1\nbuild 1\nintegrations 1\ncontext 1\n", 0},
      {false, true, "setup 1\nbuild 1\nintegrations 1\ncontext 1\npackage 1\nsubmit 1\n", 1},
      {false, false, "setup 1\nbuild 1\nintegrations 1\ncontext 1\npackage 1\nsubmit 1\nexecute 1\n", 1},
  };
  for (const Case& c : cases) {
    // log.sh appends, so each case starts without the file.
    std::remove((dir.path() + "/stages.txt").c_str());
    service.ClearRequests();
    auto r = testsupport::RunForked(
        [&] {
          serviceSettings();
          buildV2::StageInfo info = fullRecord();
          info.DeploymentTag = "tag1";
          buildV2::RunStages(buildV2::DeploySpec{spec}, info, c.buildOnly, c.prepareOnly);
          return 0;
        },
        options());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("stages.txt"), c.want);
    auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag1");
    // Must hold before the first report is read; a build-only run has none.
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports) {
      // Compares the whole body, so an extra key fails as well as a missing one. The file's Id and
      // StackId become changeSetId and changeSetStackId.
      EXPECT_EQ(nlohmann::json::parse(reports[0].body),
                nlohmann::json({{"status", "successful"},
                                {"environment", "prod"},
                                {"ephemeralId", "eph"},
                                {"changeSetId", "arn:cs"},
                                {"changeSetStackId", "arn:stack"}}));
    }
  }
}

// A tool directory that the organisation puts on PATH is where the steps
// find their programs.
TEST_F(StageRunner, StepsFindToolsOnTheOrganisationsPath) {
  // A directory apart from the working directory, so the tool can't be found by chance.
  testsupport::TempDir tools;
  tools.Write("orgtool", "#!/bin/sh\necho \"$1\" >> stages.txt\n", 0755);
  // The runner's own PATH lacks the tool directory. The command name has no slash, so it has to be
  // looked up on the PATH from the settings and not on the one the runner was started with.
  service.On("GET", "/settings/org/build-environment",
             FakeReply::Json(R"({"values":{"environment":{"PATH":")" + tools.path() + R"(:/usr/bin:/bin"}}})"));
  auto spec = std::make_shared<buildV2::Stages>(
      buildV2::Stages{{"orgtool setup"}, {"orgtool build"}, {"orgtool integrations"}, {}, {}, {}});
  auto r = testsupport::RunForked(
      [&] {
        serviceSettings();
        // The run is build-only and ends after the third stage, so no change set file and no reply
        // for a report are needed.
        buildV2::RunStages(buildV2::DeploySpec{spec}, fullRecord(), true, false);
        return 0;
      },
      options());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("stages.txt"), "setup\nbuild\nintegrations\n");
}

// The report and the execution read the same file but word some failures differently, so both are
// tested.
TEST_F(StageRunner, ChangeSetFileFailures) {
  struct Case {
    std::string content;  // none: no file
    std::string want;
  } cases[] = {
      {"", "Error: Unable to load changeset info '.corbelix/changeset-info.yaml': "},
      {"- a\n", "Error: Unable to locate changeset ARN: input is not map from string, but "},
      {"StackId: s\n", "Error: changeset info '.corbelix/changeset-info.yaml' does not contain the 'Id' key\n"},
      {"Id: [1]\nStackId: s\n",
       "Error: changeset info '.corbelix/changeset-info.yaml' does not contain the 'Id' key\n"},
      {"Id: ''\nStackId: s\n", "Error: changeset info '.corbelix/changeset-info.yaml' does not contain the 'Id' key\n"},
      {"Id: i\n", "Error: changeset info '.corbelix/changeset-info.yaml' does not contain the 'StackId' key\n"},
  };
  for (const Case& c : cases) {
    // Removed first, so that the case without content really has no file.
    std::remove((dir.path() + "/.corbelix/changeset-info.yaml").c_str());
    if (!c.content.empty()) dir.Write(".corbelix/changeset-info.yaml", c.content);
    auto r = testsupport::RunForked(
        [] {
          serviceSettings();
          buildV2::updateLocalPrepare(fullRecord());
          return 0;
        },
        options());
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << r.err;
    // Nothing may have been sent: an incomplete file must stop the run before the report goes out.
    EXPECT_TRUE(service.ServiceRequests().empty());
  }
  dir.Write(".corbelix/changeset-info.yaml", "Id: i\nStackId: s\n");
  // With a complete file the Id is returned as it stands. Status 9 means another value came back,
  // while 1 would mean that the file was refused.
  auto r = testsupport::RunForked([] { return buildV2::executeChangeSetID() == "i" ? 0 : 9; }, options());
  EXPECT_EQ(r.status, 0) << r.err;
  // The execution reads the record as the report does.
  dir.Write(".corbelix/changeset-info.yaml", "Id: i\n");
  r = testsupport::RunForked(
      [] {
        fatal::SetColourEnabled(false);
        (void)buildV2::executeChangeSetID();
        return 0;
      },
      options());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: changeset info '.corbelix/changeset-info.yaml' does not contain the 'StackId' key\n");
  std::remove((dir.path() + "/.corbelix/changeset-info.yaml").c_str());
  // Colour is turned off directly and serviceSettings is not called, since the execution side
  // needs only the file for these failures.
  r = testsupport::RunForked(
      [] {
        fatal::SetColourEnabled(false);
        (void)buildV2::executeChangeSetID();
        return 0;
      },
      options());
  EXPECT_EQ(r.status, 1);
  // For a missing file the execution says "failed to load changeset info" where the report says
  // "Unable to load changeset info".
  EXPECT_EQ(r.err.rfind("Error: failed to load changeset info '.corbelix/changeset-info.yaml': ", 0), 0u) << r.err;
}

TEST_F(StageRunner, StageProcessInputs) {
  struct Case {
    // No value removes the variable, an empty string sets it to nothing; both must give the same
    // error.
    std::optional<std::string> document;
    std::string alias, wantOut, wantErr;
  } cases[] = {
      {std::nullopt, "CORBELIX_SETUP", "", "Error: CORBELIX_DEPLOY_INFO is unset or empty"},
      {"", "CORBELIX_SETUP", "", "Error: CORBELIX_DEPLOY_INFO is unset or empty"},
      {"[1]", "CORBELIX_SETUP", "",
       "Failed to unmarshal CORBELIX_DEPLOY_INFO: json: cannot unmarshal array into value of type StageInfo\n"},
      {"{}", "CORBELIX_NOPE", "Corbelix Alias: CORBELIX_NOPE\n", "No such alias: CORBELIX_NOPE\n"},
  };
  for (const Case& c : cases) {
    // A fresh copy of the options for each case, so the document set here does not carry over.
    auto o = options();
    o.env["CORBELIX_DEPLOY_INFO"] = c.document;
    auto r = testsupport::RunForked(
        [&] {
          fatal::SetColourEnabled(false);
          // The document is read while the arguments are evaluated, before the alias is looked at.
          // A bad document therefore leaves the output empty, while "{}" is accepted and gets as
          // far as the alias line and its own error.
          buildV2::RunCorbelixAlias(c.alias, buildV2::getStageInfo());
          return 0;
        },
        o);
    // The lambda's 0 is never reached: each of these inputs ends the process with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, c.wantErr);
  }
}

}  // namespace
