// Shared pieces of the in-process build's tests: a filled stage record, a
// moto peer with the assets bucket, and a forked run in a project folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "build/runner.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "moto_server.h"
#include "scoped_env.h"

namespace buildtest {

inline build::StageInfo sampleStage() {
  build::StageInfo s;
  s.StackName = "app";
  s.EnvironmentName = "prod";
  s.TemplatePath = "template.yaml";
  s.Region = "us-east-1";
  s.StartTime = "2021-03-04T05:06:07Z";
  s.S3BucketName = "assets-1";
  s.S3BucketNameUsEast1 = "assets-ue1";
  s.IsNewCloudFormationStack = true;
  s.CloudFormationStackName = "app-prod";
  s.AwsAccountID = "123456789012";
  s.AwsAccessKeyID = "AKIDTEST";
  s.AwsSecretAccessKey = "secret";
  s.AwsSessionToken = "tok";
  return s;
}

inline std::shared_ptr<aws::Session> testSession() {
  return std::make_shared<aws::Session>(aws::NewStaticSession("AKIDTEST", "secret", "", "us-east-1"));
}

// The run of the phases in a test's child process: each child starts
// with a fresh one, which fn and the phases it calls share.
inline build::BuildRun& ChildRun() {
  static build::BuildRun run;
  return run;
}

// Runs fn in a child in dir with colour off and a fresh run: build-only as
// asked, sampleStage() and a session on the test keys.
inline testsupport::RunResult RunInProject(const std::string& dir, bool buildOnlyRun, const std::function<int()>& fn,
                                           testsupport::ForkOptions options = {}) {
  options.cwd = dir;
  return testsupport::RunForked(
      [&] {
        fatal::SetColourEnabled(false);
        build::BuildRun& run = ChildRun();
        run = build::BuildRun{};
        run.buildOnly = buildOnlyRun;
        *run.info.Stage = sampleStage();
        run.info.AwsSession = testSession();
        run.info.DeploymentTag = "tag1";
        return fn();
      },
      options);
}

// moto with the assets bucket, reached through AWS_ENDPOINT_URL.
class MotoBucket : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Set("AWS_ENDPOINT_URL", moto.url());
    for (const char* v : {"AWS_PROFILE", "AWS_REGION", "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_CLOUDFORMATION",
                          "CORBELIX_CODEBUILD_TOKEN", "SAM_CLI_TELEMETRY"})
      env.Set(v, std::nullopt);
    aws::RestRequest mk;
    mk.method = "PUT";
    auto made = aws::RestXmlCall(aws::ServiceClient(*testSession(), aws::S3Service()), "assets-1", mk);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  aws::GetObjectOutput object(const std::string& key) {
    auto got = aws::S3(*testSession()).GetObject({"assets-1", key});
    EXPECT_TRUE(got.ok()) << key << ": " << (got.ok() ? "" : got.error().message);
    return got.ok() ? *got : aws::GetObjectOutput{};
  }

  testsupport::MotoServer moto;
  testsupport::ScopedEnv env;
};

}  // namespace buildtest
