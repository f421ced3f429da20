// A whole `deploy --strategy local` through the built binary: moto as AWS,
// the fake service with the environment, stack and build-environment
// routes, a project directory, and the binary's own directory on PATH (the
// stage lines of pipeline 2 name `corbelix`).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aws/query_protocol.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/session.h"
#include "cli_runner.h"
#include "fake_service.h"
#include "moto_server.h"
#include "moto_user.h"
#include "template_references.h"

namespace testsupport {

// The reply of a local prepare in environment prod of stack app.
inline std::string PrepareReply(bool newStack, const std::string& tag = "tag-1",
                                const std::string& timestamp = "2024-05-01T10:00:00Z",
                                const std::string& region = "us-east-1") {
  return std::string(R"({"cloudFormationStackName":"app-prod-cf","newCloudFormationStack":)") +
         (newStack ? "true" : "false") +
         R"(,"awsAccountId":"123456789012","region":")" + region + R"(","environmentId":42,)"
         R"("useParamPrefix":false,"deploymentId":7,"deploymentTag":")" +
         tag + R"(","timestamp":")" + timestamp +
         R"(","assetsBucketName":"assets",)"
         R"("integrationLayers":{"lumigo":{"python":{"arn":"arn:<layer>"}}},)"
         R"("usEast1AssetsBucketName":"assets-use1"})";
}

class LocalDeployFixture : public ::testing::Test {
 protected:
  // signed: moto checks signatures against an allow-all IAM user, whose
  // keys the deployment then uses.
  void startPeers(bool signedRequests = false) {
    moto = signedRequests ? std::make_unique<MotoServer>(3) : std::make_unique<MotoServer>();
    ::setenv("AWS_ENDPOINT_URL", moto->url().c_str(), 1);
    if (signedRequests) {
      MotoUser user = CreateAllowAllUser();
      ASSERT_EQ(user.error, "");
      keyId = user.keyId;
      secret = user.secret;
    }
    service.SetLatestVersion("5.1.11");
    service.On("GET", "/environments/org1/prod",
               FakeReply::Json(R"({"name":"prod","region":"us-east-1","accountId":"123456789012"})"));
    service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app"})"));
    service.On("GET", "/settings/org/build-environment",
               FakeReply::Json(R"({"values":{"environment":{"FROM_SETTINGS":"yes"}}})"));
    service.On("PUT", "/stacks/org1/app/preparelocal/tag-1", FakeReply::Json("{}"));
  }
  // The peers of a stack's first deployment: the prepare of a new stack,
  // both assets buckets and the topic for the stack's events.
  void startFirstDeployment() {
    startPeers();
    service.On("POST", "/stacks/org1/app/preparelocal", FakeReply::Json(PrepareReply(true)));
    makeBucket("assets");
    makeBucket("assets-use1");
    createNotificationTopic();
  }
  // Pipeline 2 builds a project that holds a deploy specification; `init`
  // writes the built-in one.
  void writeDeploySpec() {
    auto init = testsupport::Run({{"init", "--deploy-spec"}, env(), "", workDir()});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
  }
  // A first deployment through pipeline 1 or 2.
  void startFirstDeploymentThrough(int pipeline) {
    startFirstDeployment();
    if (pipeline == 2) writeDeploySpec();
  }
  // Whatever the test checked, every template it uploaded for a change set
  // defines the names it refers to.
  void TearDown() override {
    if (moto) {
      EXPECT_EQ(UploadedTemplateFaults(session()), std::vector<std::string>{});
    }
    ::unsetenv("AWS_ENDPOINT_URL");
  }

  aws::Session session(const std::string& region = "us-east-1") const {
    return aws::NewStaticSession(keyId, secret, "", region);
  }
  void makeBucket(const std::string& name, const std::string& region = "us-east-1") {
    aws::RestRequest mk;
    mk.method = "PUT";
    if (region != "us-east-1")
      mk.body = "<CreateBucketConfiguration><LocationConstraint>" + region +
                "</LocationConstraint></CreateBucketConfiguration>";
    auto made = aws::RestXmlCall(aws::ServiceClient(session(region), aws::S3Service()), name, mk);
    ASSERT_TRUE(made.ok()) << made.error().message;
  }
  // The account's topic for stack notifications, which the role stack of a
  // linked account holds and moto publishes the stack's events to.
  void createNotificationTopic(const std::string& region = "us-east-1") {
    aws::ServiceClient sns(session(region), aws::ServiceInfo{"SNS", "sns", "sns", false});
    auto topic = aws::QueryCall(sns, "CreateTopic", "2010-03-31", {{"Name", "CorbelixCloudFormationNotifications"}});
    ASSERT_TRUE(topic.ok()) << topic.error().message;
  }
  // The object's body, or "<missing>".
  std::string object(const std::string& bucket, const std::string& key) {
    auto got = aws::S3(session()).GetObject({bucket, key});
    if (!got.ok()) return "<missing>";
    return std::string(got->Body);
  }

  // pathFront goes before the binary's directory on PATH.
  EnvOverrides env(const std::string& pathFront = "") {
    std::string bin = std::filesystem::path(CorbelixBinary()).parent_path().string();
    const char* path = std::getenv("PATH");
    std::string front = pathFront.empty() ? "" : pathFront + ":";
    return {{"PATH", front + bin + ":" + (path ? path : "/usr/bin:/bin")},
            {"_CORBELIX_API_BASE", service.BaseUrl()},
            {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
            {"CORBELIX_KEY", "AKID"},
            {"CORBELIX_SECRET", "s3cret"},
            {"CORBELIX_ORG_ID", "org1"},
            {"AWS_ENDPOINT_URL", moto->url()},
            {"CORBELIX_ACCESS_KEY_ID", keyId},
            {"CORBELIX_SECRET_ACCESS_KEY", secret},
            {"AWS_PROFILE", std::nullopt},
            {"AWS_REGION", std::nullopt}};
  }

  // corbelix deploy of stack app into prod with the local strategy, in the
  // project directory; extra arguments and variables added.
  RunResult deploy(const std::vector<std::string>& extraArgs = {}, const EnvOverrides& extraEnv = {}) {
    RunOptions o;
    o.args = {"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive"};
    o.args.insert(o.args.end(), extraArgs.begin(), extraArgs.end());
    o.env = env();
    for (const auto& [name, value] : extraEnv) o.env[name] = value;
    o.cwd = workDir();
    o.timeoutSeconds = 300;
    if (!home.empty()) o.home = home;
    return testsupport::Run(o);
  }

  std::unique_ptr<MotoServer> moto;
  FakeService service;
  TempDir project;
  std::string keyId = "AKIDDEPLOY";
  std::string secret = "deploy-secret";
  std::string home;  // the run's home; empty: a fresh one
  std::string serviceDir;  // where the project lies below project's root ("services/api"); empty: the root
  std::string workDir() const { return serviceDir.empty() ? project.path() : project.path() + "/" + serviceDir; }
};

}  // namespace testsupport
