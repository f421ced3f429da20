// Shared by the whole local deployments through the built binary: moto,
// the fake service answering a pipeline-2 prepare, a project directory and
// the child's environment with the binary's directory on PATH.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "fake_service.h"
#include "moto_server.h"

namespace localdeploytest {

using testsupport::FakeReply;

inline const char* prepareReply =
    R"({"cloudFormationStackName":"app-prod-cf","newCloudFormationStack":true,)"
    R"("awsAccountId":"123456789012","region":"us-east-1","environmentId":42,)"
    R"("useParamPrefix":false,"deploymentId":7,"deploymentTag":"tag-1",)"
    R"("timestamp":"2024-05-01T10:00:00Z","assetsBucketName":"assets",)"
    R"("integrationLayers":{"lumigo":{"python":{"arn":"arn:<layer>"}}},)"
    R"("usEast1AssetsBucketName":"assets-use1"})";

class LocalDeployFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    moto = std::make_unique<testsupport::MotoServer>();
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/environments/org1/prod",
               FakeReply::Json(R"({"name":"prod","region":"us-east-1","accountId":"123456789012"})"));
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app"})"));
    service.On("GET", "/settings/org/build-environment",
               FakeReply::Json(R"({"values":{"environment":{"FROM_SETTINGS":"yes"}}})"));
    service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(prepareReply));
    service.On("PUT", "/stacks/org1/app/preparelocal/tag-1", FakeReply::Json("{}"));
  }
  void TearDown() override { ::unsetenv("AWS_ENDPOINT_URL"); }

  aws::Session session(const std::string& region = "us-east-1") {
    return aws::NewStaticSession("AKIDDEPLOY", "deploy-secret", "", region);
  }
  void makeBucket(const std::string& name, const std::string& region = "us-east-1") {
    aws::Session s = session(region);
    aws::RestRequest mk;
    mk.method = "PUT";
    if (region != "us-east-1")
      mk.body = "<CreateBucketConfiguration><LocationConstraint>" + region +
                "</LocationConstraint></CreateBucketConfiguration>";
    auto b = aws::RestXmlCall(aws::ServiceClient(s, aws::S3Service()), name, mk);
    ASSERT_TRUE(b.ok()) << b.error().message;
  }
  // The object's body, or "<missing>".
  std::string object(const std::string& bucket, const std::string& key) {
    auto got = aws::S3(session()).GetObject({bucket, key});
    if (!got.ok()) return "<missing>";
    return std::string(got->Body);
  }

  // pathFront goes before the binary's directory on PATH.
  testsupport::EnvOverrides env(const std::string& pathFront = "") {
    std::string bin = std::filesystem::path(testsupport::CorbelixBinary()).parent_path().string();
    const char* path = std::getenv("PATH");
    std::string front = pathFront.empty() ? "" : pathFront + ":";
    return {{"PATH", front + bin + ":" + (path ? path : "/usr/bin:/bin")},
            {"_CORBELIX_API_BASE", service.BaseUrl()},
            {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
            {"CORBELIX_KEY", "AKID"},
            {"CORBELIX_SECRET", "s3cret"},
            {"CORBELIX_ORG_ID", "org1"},
            {"AWS_ENDPOINT_URL", moto->url()},
            {"CORBELIX_ACCESS_KEY_ID", "AKIDDEPLOY"},
            {"CORBELIX_SECRET_ACCESS_KEY", "deploy-secret"},
            {"AWS_PROFILE", std::nullopt},
            {"AWS_REGION", std::nullopt}};
  }
  testsupport::RunResult deploy(const std::string& templatePath, testsupport::EnvOverrides e,
                                std::vector<std::string> extra = {}) {
    testsupport::RunOptions o;
    o.args = {"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "-t", templatePath, "--non-interactive"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.env = std::move(e);
    o.cwd = project.path();
    o.timeoutSeconds = 300;
    return testsupport::Run(o);
  }

  std::unique_ptr<testsupport::MotoServer> moto;
  testsupport::FakeService service;
  testsupport::TempDir project;
};

}  // namespace localdeploytest
