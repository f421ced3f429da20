// The Package, SubmitChangeSet and ExecuteChangeSet steps of the built-in
// deploy specification, run as the runner runs them: the built binary's
// deploy-stage subcommands with the stage information in
// CORBELIX_DEPLOY_INFO, against moto checking signatures, with the fake sam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "aws/cloudformation.h"
#include "aws/query_protocol.h"
#include "aws/s3.h"
#include "fake_sam.h"
#include "moto_user.h"
#include "package_support.h"
#include "platform/digest.h"

namespace {

const std::string kTemplate = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n";

TEST(StageCommands, PackageSubmitAndExecuteThroughDeployStage) {
  testsupport::MotoServer moto(3);
  testsupport::ScopedEnv env;
  env.Set("AWS_ENDPOINT_URL", moto.url());
  testsupport::MotoUser user = testsupport::CreateAllowAllUser();
  ASSERT_EQ(user.error, "");
  aws::Session session = aws::NewStaticSession(user.keyId, user.secret, "", "us-east-1");
  aws::RestRequest mk;
  mk.method = "PUT";
  ASSERT_TRUE(aws::RestXmlCall(aws::ServiceClient(session, aws::S3Service()), "assets-bucket", mk).ok());
  aws::ServiceClient sns(session, aws::ServiceInfo{"SNS", "sns", "sns", false});
  ASSERT_TRUE(aws::QueryCall(sns, "CreateTopic", "2010-03-31", {{"Name", "CorbelixCloudFormationNotifications"}}).ok());

  testsupport::TempDir project;
  project.Write("template.yaml", kTemplate);
  project.Write(".corbelix/build/template.yaml", kTemplate);
  testsupport::FakeSam sam;
  buildV2::StageInfo info = buildV2test::packageInfo("SAM", "template.yaml");
  info.CloudFormationStackName = "app-prod-cf";
  // moto checks the signature of an S3 key with ':' against a path it
  // escapes differently (botocore's requests are refused the same way), so
  // the start time here has none.
  info.StartTime = "20261216T050000Z";
  const std::string prefix = "deployments/prod/app/20261216T050000Z/";
  const std::string bin = std::filesystem::path(testsupport::CorbelixBinary()).parent_path().string();

  auto stage = [&](const std::string& name) {
    testsupport::RunOptions o;
    o.args = {"deploy-stage", name};
    o.cwd = project.path();
    o.env = sam.Env();
    o.env["PATH"] = sam.PathWith(bin + ":/usr/bin:/bin");
    o.env["CORBELIX_DEPLOY_INFO"] = buildV2::EncodeStageInfo(info).value();
    o.env["AWS_ENDPOINT_URL"] = moto.url();
    o.env["AWS_ACCESS_KEY_ID"] = user.keyId;
    o.env["AWS_SECRET_ACCESS_KEY"] = user.secret;
    return testsupport::Run(o);
  };

  auto packaged = stage("package");
  ASSERT_EQ(packaged.status, 0) << packaged.out << packaged.err;
  EXPECT_EQ(packaged.out.rfind("Corbelix Alias: CORBELIX_PACKAGE\n[sam package ", 0), 0u) << packaged.out;
  ASSERT_EQ(sam.Runs().size(), 1u);
  aws::S3 s3(session);
  const std::string key = prefix + platform::Hex(platform::Md5(kTemplate)) + ".template";
  auto object = s3.GetObject({"assets-bucket", key});
  ASSERT_TRUE(object.ok()) << object.error().message;
  EXPECT_EQ(object->Body, kTemplate);
  EXPECT_EQ(object->ServerSideEncryption, "aws:kms");
  ASSERT_TRUE(s3.GetObject({"assets-bucket", prefix + "deployment.json"}).ok());

  auto submitted = stage("submit-change-set");
  ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
  EXPECT_EQ(submitted.out.rfind("Corbelix Alias: CORBELIX_SUBMIT_CHANGE_SET\nChange Set Created:  {\n", 0), 0u)
      << submitted.out;
  EXPECT_NE(project.Read(".corbelix/changeset-info.yaml").find("changeSet/app-prod-cf-tag1/"), std::string::npos);

  auto executed = stage("execute-change-set");
  ASSERT_EQ(executed.status, 0) << executed.out << executed.err;
  aws::CloudFormation cf(session);
  auto stack = cf.DescribeStacks({"app-prod-cf", ""});
  ASSERT_TRUE(stack.ok()) << stack.error().message;
  EXPECT_EQ(stack->Stacks.at(0).StackStatus, "CREATE_COMPLETE");

  // A template body with blanks and line ends is signed as moto checks it.
  aws::CreateChangeSetInput in;
  in.StackName = "other";
  in.ChangeSetName = "body";
  in.ChangeSetType = "CREATE";
  in.TemplateBody = "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n  # a comment & more = 100%+\n";
  auto body = cf.CreateChangeSet(in);
  EXPECT_TRUE(body.ok()) << body.error().message;
}

}  // namespace
