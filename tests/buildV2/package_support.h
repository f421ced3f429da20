// Shared by the Package and SubmitChangeSet stage tests: moto with the
// assets bucket, the stage record of those tests and a forked run of an
// action in a project directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "config/params.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "moto_server.h"
#include "scoped_env.h"
#include "stage_support.h"

namespace buildV2test {

inline aws::Session motoSession() { return aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1"); }

inline buildV2::StageInfo packageInfo(const std::string& framework, const std::string& templatePath) {
  buildV2::StageInfo info = stageInfo(framework, templatePath);
  info.Region = "us-east-1";
  info.CloudFormationStackName = "app-prod";
  info.DeploymentTag = "tag1";
  info.AwsAccountID = "123456789012";
  info.IsNewCloudFormationStack = true;
  return info;
}

// moto with the assets bucket; the stage process finds it and the test
// keys in its environment.
class MotoAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("AWS_ENDPOINT_URL", moto.url());
    env.Set("AWS_ACCESS_KEY_ID", "AKIDTEST");
    env.Set("AWS_SECRET_ACCESS_KEY", "secret");
    for (const char* v : {"AWS_PROFILE", "AWS_REGION", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL_S3",
                          "AWS_ENDPOINT_URL_CLOUDFORMATION", "CORBELIX_CODEBUILD_TOKEN", "SAM_CLI_TELEMETRY",
                          "CORBELIX_ACCESS_KEY_ID", "CORBELIX_SECRET_ACCESS_KEY"})
      env.Set(v, std::nullopt);
    aws::RestRequest mk;
    mk.method = "PUT";
    auto made = aws::RestXmlCall(aws::ServiceClient(motoSession(), aws::S3Service()), "assets-bucket", mk);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  // fn with info as the runner's record, in a child in the project.
  testsupport::RunResult run(const buildV2::StageInfo& info, const std::function<void(buildV2::StageInfo&)>& fn,
                             std::map<std::string, std::optional<std::string>> extra = {}) {
    testsupport::ForkOptions o;
    o.cwd = dir.path();
    o.env = std::move(extra);
    return testsupport::RunForked(
        [&] {
          fatal::SetColourEnabled(false);
          // As deploy-stage package and submit-change-set set it.
          config::ParamConfig().Set("non-interactive", true);
          buildV2::StageInfo record = info;
          fn(record);
          return 0;
        },
        o);
  }
  std::optional<aws::GetObjectOutput> object(const std::string& key) {
    auto got = aws::S3(motoSession()).GetObject({"assets-bucket", key});
    if (!got.ok()) return std::nullopt;
    return *got;
  }
  // The object exists with the encryption every upload carries.
  std::string encryptedObject(const std::string& key) {
    auto got = object(key);
    EXPECT_TRUE(got) << key;
    if (!got) return "";
    EXPECT_EQ(got->ServerSideEncryption, "aws:kms") << key;
    EXPECT_EQ(got->SSEKMSKeyId, "alias/aws/s3") << key;
    return got->Body;
  }

  testsupport::MotoServer moto;
  testsupport::ScopedEnv env;
  testsupport::TempDir dir;
};

inline const std::string kPrefix = "deployments/prod/app/2026-12-16T05:00:00Z/";

}  // namespace buildV2test
