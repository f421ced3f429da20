// The Package phase's default action against moto and the fake sam: the
// sam package command line and environment, the packaged template's object
// by MD5 with its encryption, deployment.json for the top template, the
// state-machine step, and the failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "build/actions.h"
#include "build/phase_support.h"
#include "fake_sam.h"
#include "platform/compact_json.h"

namespace {

const std::string kTop =
    "Resources:\n  Api:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: api/template.yaml\n";
const std::string kApi =
    "Resources:\n  Db1:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n      TemplateURL: ../shared/db.yaml\n"
    "  Db2:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: ../shared/db.yaml\n";
const std::string kDb = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
const std::string kBuilt = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";
const std::string kBuiltMd5 = "bbdea80b142a8abeab1875bfacb4e7c8";
const std::string kPrefix = "deployments/prod/app/2021-03-04T05:06:07Z/";

class SamPackage : public buildtest::MotoBucket {
 protected:
  void SetUp() override {
    buildtest::MotoBucket::SetUp();
    dir.Write("template.yaml", kTop);
    dir.Write("api/template.yaml", kApi);
    dir.Write("shared/db.yaml", kDb);
    dir.Write(".aws-sam/build/template.yaml", kBuilt);
    dir.Write(".aws-sam/build/Api/Db1/template.yaml", kBuilt);
    dir.Write(".corbelix/template.yaml", kTop);
  }
  // packageStage in a child; setup adjusts the run record first.
  testsupport::RunResult package(const std::function<void()>& setup, testsupport::EnvOverrides extra = {},
                                 bool buildOnlyRun = false) {
    testsupport::ForkOptions o;
    o.env = extra;
    return buildtest::RunInProject(
        dir.path(), buildOnlyRun,
        [&] {
          sam.Export();
          setup();
          build::packageStage(buildtest::ChildRun(), *buildtest::ChildRun().info.Stage,
                              buildtest::ChildRun().info.AwsSession);
          return 0;
        },
        o);
  }
  std::vector<testsupport::FakeSamRun> packageRuns() {
    std::vector<testsupport::FakeSamRun> out;
    for (auto& run : sam.Runs())
      if (!run.args.empty() && run.args[0] == "package") out.push_back(run);
    return out;
  }

  testsupport::FakeSam sam;
  testsupport::TempDir dir;
};

const std::vector<std::string> kCommonArgs = {"--region",
                                              "us-east-1",
                                              "--s3-bucket",
                                              "assets-1",
                                              "--s3-prefix",
                                              "deployments/prod/app/functions",
                                              "--kms-key-id",
                                              "alias/aws/s3",
                                              "--output-template-file",
                                              ".aws-sam/build/packaged-template.yaml"};

TEST_F(SamPackage, TopTemplateUploadsItsPackagedFormAndTheDeploymentInformation) {
  auto r = package([] { buildtest::ChildRun().info.Stage->IsTopLevel = true; });
  ASSERT_EQ(r.status, 0) << r.err;

  auto runs = packageRuns();
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> want = {"package", "--template-file", ".aws-sam/build/template.yaml"};
  want.insert(want.end(), kCommonArgs.begin(), kCommonArgs.end());
  EXPECT_EQ(runs[0].args, want);
  EXPECT_EQ(runs[0].env["AWS_ACCESS_KEY_ID"], "AKIDTEST");
  EXPECT_EQ(runs[0].env["AWS_SECRET_ACCESS_KEY"], "secret");
  EXPECT_EQ(runs[0].env["AWS_SESSION_TOKEN"], "tok");
  EXPECT_EQ(runs[0].env["SAM_CLI_TELEMETRY"], "0");

  const std::string key = kPrefix + kBuiltMd5 + ".template";
  EXPECT_EQ(r.out,
            "[sam package --template-file .aws-sam/build/template.yaml --region us-east-1 --s3-bucket assets-1 "
            "--s3-prefix deployments/prod/app/functions "
            "--kms-key-id alias/aws/s3 --output-template-file .aws-sam/build/packaged-template.yaml]\n"
            "Uploaded template (.aws-sam/build/packaged-template.yaml) to S3 Bucket (assets-1) Key (" +
                key + ")\n");
  aws::GetObjectOutput packaged = object(key);
  EXPECT_EQ(packaged.Body, kBuilt);
  EXPECT_EQ(packaged.ServerSideEncryption, "aws:kms");
  EXPECT_EQ(packaged.SSEKMSKeyId, "alias/aws/s3");

  // The project's own texts by resource path; one template nested twice is
  // there under both logical IDs.
  const std::string info = R"({"stack":)" + platform::CompactJsonString(kTop).value() + R"(,"nested":{"Api":{"stack":)" +
                           platform::CompactJsonString(kApi).value() + R"(,"nested":{"Db1":{"stack":)" +
                           platform::CompactJsonString(kDb).value() + R"(},"Db2":{"stack":)" +
                           platform::CompactJsonString(kDb).value() + "}}}}}\n";
  EXPECT_EQ(dir.Read(".corbelix/deployment.json"), info);
  aws::GetObjectOutput uploaded = object(kPrefix + "deployment.json");
  EXPECT_EQ(uploaded.Body, info);
  EXPECT_EQ(uploaded.ServerSideEncryption, "aws:kms");
  EXPECT_EQ(uploaded.SSEKMSKeyId, "alias/aws/s3");
}

TEST_F(SamPackage, NestedTemplatesAndCredentialForms) {
  struct {
    const char* name;
    std::function<void()> setup;
    testsupport::EnvOverrides env;
    std::vector<std::string> wantHead;                          // before the common arguments
    std::vector<std::string> wantTail;                          // after them
    std::map<std::string, std::optional<std::string>> wantEnv;  // none: absent
    std::string wantOutHead;
  } cases[] = {
      {"SamNestingProfileInCodeBuild",
       [] {
         buildtest::ChildRun().info.UseSamNested = true;
         buildtest::ChildRun().info.ResourcePath = "/Api/Db1";
         build::StageInfo& s = *buildtest::ChildRun().info.Stage;
         s.AwsProfile = "dev";
         s.AwsAccessKeyID.clear();
         s.AwsSecretAccessKey.clear();
         s.AwsSessionToken.reset();
       },
       {{"CORBELIX_CODEBUILD_TOKEN", "build-token"}},
       {"package", "--template-file", ".aws-sam/build/Api/Db1/template.yaml"},
       {"--no-progressbar", "--profile", "dev"},
       {{"AWS_ACCESS_KEY_ID", std::nullopt},
        {"AWS_SECRET_ACCESS_KEY", std::nullopt},
        {"AWS_SESSION_TOKEN", std::nullopt}},
       "Using AWS Profile 'dev'\n"},
      // Keys without a token: sam gets none, neither an inherited one nor
      // an empty one.
      {"OwnNestingKeysWithoutToken",
       [] {
         buildtest::ChildRun().info.ResourcePath = "/Api/Db1";
         buildtest::ChildRun().info.Stage->AwsSessionToken.reset();
       },
       {{"AWS_SESSION_TOKEN", "inherited"}},
       {"package", "--template-file", ".aws-sam/build/template.yaml"},
       {},
       {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SESSION_TOKEN", std::nullopt}},
       ""},
      {"EmptyTokenIsLeftOut",
       [] {
         buildtest::ChildRun().info.ResourcePath = "/Api";
         buildtest::ChildRun().info.Stage->AwsSessionToken = "";
       },
       {{"AWS_SESSION_TOKEN", "inherited"}},
       {"package", "--template-file", ".aws-sam/build/template.yaml"},
       {},
       {{"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SESSION_TOKEN", std::nullopt}},
       ""},
  };
  for (auto& c : cases) {
    sam.ClearRuns();
    auto r = package(c.setup, c.env);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto runs = packageRuns();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    std::vector<std::string> want = c.wantHead;
    want.insert(want.end(), kCommonArgs.begin(), kCommonArgs.end());
    want.insert(want.end(), c.wantTail.begin(), c.wantTail.end());
    EXPECT_EQ(runs[0].args, want) << c.name;
    for (auto& [k, v] : c.wantEnv) {
      auto it = runs[0].env.find(k);
      std::optional<std::string> got;
      if (it != runs[0].env.end()) got = it->second;
      EXPECT_EQ(got, v) << c.name << " " << k;
    }
    EXPECT_EQ(r.out.rfind(c.wantOutHead + "[sam package", 0), 0u) << c.name << ": " << r.out;
  }
  // Identical packaged bytes share one object; no deployment information
  // for nested templates.
  EXPECT_EQ(object(kPrefix + kBuiltMd5 + ".template").Body, kBuilt);
  auto none = aws::S3(*buildtest::testSession()).GetObject({"assets-1", kPrefix + "deployment.json"});
  EXPECT_FALSE(none.ok());
}

TEST_F(SamPackage, StateMachineLocationsReachTheDeploymentInformation) {
  const std::string top = kTop +
                          "  Flow:\n    Type: AWS::Serverless::StateMachine\n    Properties:\n"
                          "      DefinitionUri: statemachine/flow.asl.json\n";
  dir.Write("template.yaml", top);
  const std::string packagedText =
      "Resources:\n  Flow:\n    Type: AWS::Serverless::StateMachine\n    Properties:\n      DefinitionUri:\n"
      "        Bucket: assets-1\n        Key: deployments/prod/app/functions/flow-1234\n";
  const std::string packagedFile = dir.Write("packaged.yaml", packagedText);
  auto r = package([] { buildtest::ChildRun().info.Stage->IsTopLevel = true; },
                   {{"FAKE_SAM_PACKAGED_TEMPLATE", packagedFile}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto info = nlohmann::json::parse(dir.Read(".corbelix/deployment.json"));
  const std::string stack = info["stack"];
  EXPECT_NE(stack.find("flow-1234"), std::string::npos) << stack;
  EXPECT_EQ(stack.find("flow.asl.json"), std::string::npos) << stack;
  // The copy lies outside the project; its nested templates are still the
  // project's.
  EXPECT_EQ(info["nested"]["Api"]["stack"], kApi);
  EXPECT_EQ(info["nested"]["Api"]["nested"]["Db2"]["stack"], kDb);
}

TEST_F(SamPackage, Failures) {
  struct {
    const char* name;
    std::function<void()> setup;
    testsupport::EnvOverrides env;
    std::string wantErrPrefix;
  } cases[] = {
      {"SamFails",
       [] {},
       {{"FAKE_SAM_FAIL", "4"}, {"FAKE_SAM_STDERR", "denied\n"}},
       "denied\nERROR: Package phase failed: sam package failed: exit status 4\ndenied\n\n"},
      {"NoBucket",
       [] { buildtest::ChildRun().info.Stage->S3BucketName = "no-such-bucket"; },
       {},
       "ERROR: Package phase failed: Failed to upload template to S3: NoSuchBucket: "},
      {"NestedTemplateMissing",
       [] {
         buildtest::ChildRun().info.Stage->IsTopLevel = true;
         buildtest::ChildRun().info.Stage->TemplatePath = "missing.yaml";
       },
       {},
       "ERROR: Package phase failed: Failed to open template (gone.yaml): open gone.yaml: No such file or "
       "directory\n\n"},
      // The walk's own error: a nested template that does not load.
      {"NestedTemplateBroken",
       [] {
         buildtest::ChildRun().info.Stage->IsTopLevel = true;
         buildtest::ChildRun().info.Stage->TemplatePath = "broken.yaml";
       },
       {},
       "ERROR: Package phase failed: : "},
  };
  const char* nests = "Resources:\n  Gone:\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: ";
  dir.Write("missing.yaml", std::string(nests) + "gone.yaml\n");
  dir.Write("broken.yaml", std::string(nests) + "bad.yaml\n");
  dir.Write("bad.yaml", "Resources: [\n");
  for (auto& c : cases) {
    auto r = package(c.setup, c.env, true);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err.rfind(c.wantErrPrefix, 0), 0u) << c.name << ": " << r.err;
  }
}

TEST(DeploymentInfo, TopAloneWithEscapes) {
  testsupport::TempDir dir;
  dir.Write("template.yaml", "Description: a<b>&c\nResources: {}\n");
  auto r = buildtest::RunInProject(dir.path(), true, [&] {
    build::createDeploymentInfo(buildtest::ChildRun(), "template.yaml", "out.json");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Read("out.json"), "{\"stack\":\"Description: a\\u003cb\\u003e\\u0026c\\nResources: {}\\n\"}\n");
}

}  // namespace
