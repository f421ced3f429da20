// Edge and container functions through a whole round: converted in the
// work copy, packaged (a fixture stands in for the sam tool), restored,
// their code copied to the us-east-1 bucket and the template re-uploaded.
#include <unistd.h>

#include <gtest/gtest.h>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "cli_runner.h"
#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "fork_runner.h"
#include "moto_server.h"
#include "platform/digest.h"
#include "scoped_env.h"
#include "yaml/template.h"

namespace {

class FunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("AWS_ENDPOINT_URL", moto_.url());
    for (const char* v : {"AWS_ENDPOINT_URL_S3", "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"})
      env_.Set(v, std::nullopt);
    session_ = std::make_shared<aws::Session>(aws::NewStaticSession("AKIDTEST", "secret", "", "us-west-2"));
    makeBucket("assets-west", "us-west-2");
    makeBucket("assets-east", "us-east-1");
    ASSERT_EQ(::getcwd(oldCwd_, sizeof oldCwd_), oldCwd_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    run_.savedEdgeFunctions.clear();
    run_.info.ResourcePath = "/";
    run_.buildOnly = true;
    stage_.EnvironmentName = "dev";
    stage_.StackName = "app";
    stage_.StartTime = "2026-12-16T05:00:00Z";
    stage_.S3BucketName = "assets-west";
    stage_.S3BucketNameUsEast1 = "assets-east";
    stage_.Region = "us-west-2";
  }
  void TearDown() override { ASSERT_EQ(::chdir(oldCwd_), 0); }

  void makeBucket(const std::string& name, const std::string& region) {
    aws::Session s = *session_;
    s.region = region;
    aws::RestRequest mk;
    mk.method = "PUT";
    if (region != "us-east-1")
      mk.body = "<CreateBucketConfiguration><LocationConstraint>" + region +
                "</LocationConstraint></CreateBucketConfiguration>";
    auto b = aws::RestXmlCall(aws::ServiceClient(s, aws::S3Service()), name, mk);
    ASSERT_TRUE(b.ok()) << b.error().message;
  }
  platform::Result<aws::GetObjectOutput> get(const std::string& bucket, const std::string& key) {
    return aws::S3(*session_).GetObject({bucket, key});
  }
  void putCode(const std::string& key) {
    aws::PutObjectInput put;
    put.Bucket = "assets-west";
    put.Key = key;
    put.Body = std::string("PK zip");
    ASSERT_TRUE(aws::S3(*session_).PutObject(put).ok());
  }
  std::string templateKey() {
    return "deployments/dev/app/2026-12-16T05:00:00Z/" +
           platform::Hex(platform::Md5(dir_.Read(".aws-sam/build/packaged-template.yaml"))) + ".template";
  }

  testsupport::MotoServer moto_;
  testsupport::ScopedEnv env_;
  testsupport::TempDir dir_;
  char oldCwd_[4096];
  std::shared_ptr<aws::Session> session_;
  build::StageInfo stage_;
  build::BuildRun run_;
};

const char* const kTemplate = R"(Resources:
  Edge:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      ServiceToken:
        Fn::Sub: arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge
      CodeUri: src/edge
  EdgeNoToken:
    Type: Custom::CorbelixEdgeFunction
    Properties:
      CodeUri: src/edge2
  EdgeBare:
    Type: Custom::CorbelixEdgeFunction
  Image:
    Type: AWS::Serverless::Function
    Properties:
      PackageType: Zip
      ImageUri:
        Fn::Sub: ${AWS::AccountId}.dkr.ecr.us-west-2.amazonaws.com/app:latest
  Plain:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: src/plain
)";

// What the sam tool's package step leaves from the converted work copy.
const char* const kPackaged = R"(Resources:
  Edge:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: s3://assets-west/deployments/dev/app/code/1111
  EdgeNoToken:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: s3://assets-west/deployments/dev/app/code/2222
  EdgeBare:
    Type: AWS::Serverless::Function
  Image:
    Type: Custom::CorbelixContainerFunction
    Properties:
      ImageUri: 123.dkr.ecr.us-west-2.amazonaws.com/app:latest
  Plain:
    Type: AWS::Serverless::Function
    Properties:
      CodeUri: s3://assets-west/deployments/dev/app/code/3333
)";

TEST_F(FunctionsTest, RoundTripOutsideUsEast1CopiesTheCodeAndReuploadsTheTemplate) {
  stage_.TemplatePath = "template.yaml";
  dir_.Write(".corbelix/template.yaml", kTemplate);
  build::convertEdgeFunctions(run_, stage_, session_);
  build::convertContainerFunctions(run_, stage_, session_);
  EXPECT_EQ(dir_.Read(".corbelix/template.yaml"), R"(Resources:
  Edge:
    Properties:
      CodeUri: src/edge
    Type: AWS::Serverless::Function
  EdgeBare:
    Type: AWS::Serverless::Function
  EdgeNoToken:
    Properties:
      CodeUri: src/edge2
    Type: AWS::Serverless::Function
  Image:
    Properties:
      ImageUri:
        Fn::Sub: ${AWS::AccountId}.dkr.ecr.us-west-2.amazonaws.com/app:latest
    Type: Custom::CorbelixContainerFunction
  Plain:
    Properties:
      CodeUri: src/plain
    Type: AWS::Serverless::Function
)");
  ASSERT_EQ(run_.savedEdgeFunctions.size(), 2u);  // the one without properties is not saved
  EXPECT_EQ(run_.savedEdgeFunctions[0].resourcePath, "/Edge");

  dir_.Write(".aws-sam/build/packaged-template.yaml", kPackaged);
  putCode("deployments/dev/app/code/1111");
  putCode("deployments/dev/app/code/2222");
  build::restoreContainerFunctions(run_, stage_, session_);
  std::string afterContainers = templateKey();
  build::restoreEdgeFunctions(run_, stage_, session_);
  EXPECT_EQ(dir_.Read(".aws-sam/build/packaged-template.yaml"), R"(Resources:
  Edge:
    Properties:
      CodeUri: s3://assets-east/deployments/dev/app/2026-12-16T05:00:00Z/1111
      ServiceToken:
        Fn::Sub: arn:aws:lambda:us-east-1:${AWS::AccountId}:function:edge
    Type: Custom::CorbelixEdgeFunction
  EdgeBare:
    Type: AWS::Serverless::Function
  EdgeNoToken:
    Properties:
      CodeUri: s3://assets-east/deployments/dev/app/2026-12-16T05:00:00Z/2222
      ServiceToken: null
    Type: Custom::CorbelixEdgeFunction
  Image:
    Properties:
      ImageUri: 123.dkr.ecr.us-west-2.amazonaws.com/app:latest
      PackageType: Image
    Type: AWS::Serverless::Function
  Plain:
    Properties:
      CodeUri: s3://assets-west/deployments/dev/app/code/3333
    Type: AWS::Serverless::Function
)");
  // Both restorations uploaded the template as it then stood.
  for (const std::string& key : {afterContainers, templateKey()}) {
    auto object = get("assets-west", key);
    ASSERT_TRUE(object.ok()) << key << ": " << object.error().message;
    EXPECT_EQ(object->ServerSideEncryption, "aws:kms");
    EXPECT_EQ(object->SSEKMSKeyId, "alias/aws/s3");
  }
  EXPECT_EQ(get("assets-west", templateKey())->Body, dir_.Read(".aws-sam/build/packaged-template.yaml"));
  auto copied = get("assets-east", "deployments/dev/app/2026-12-16T05:00:00Z/1111");
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_EQ(copied->Body, "PK zip");
  EXPECT_EQ(copied->ServerSideEncryption, "aws:kms");
  EXPECT_EQ(copied->SSEKMSKeyId, "alias/aws/s3");
}

TEST_F(FunctionsTest, InUsEast1TheCodeStaysWhereItIs) {
  stage_.Region = "us-east-1";
  stage_.TemplatePath = ".corbelix/augmented.yaml";  // converted in place
  dir_.Write(".corbelix/augmented.yaml", kTemplate);
  build::convertEdgeFunctions(run_, stage_, session_);
  dir_.Write(".aws-sam/build/packaged-template.yaml", kPackaged);
  build::restoreEdgeFunctions(run_, stage_, session_);
  auto doc = yaml::LoadTemplate(".aws-sam/build/packaged-template.yaml");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->AsMap()["Resources"].AsMap()["Edge"].AsMap()["Properties"].AsMap()["CodeUri"].AsString(),
            "s3://assets-west/deployments/dev/app/code/1111");
  EXPECT_FALSE(get("assets-east", "deployments/dev/app/2026-12-16T05:00:00Z/1111").ok());
}

// Templates with nothing to convert are neither written nor uploaded; with
// the sam tool's nesting a nested template's restoration also writes its
// build copy, even when the edge function belongs to another template.
TEST_F(FunctionsTest, UntouchedTemplatesAndNestedBuildCopies) {
  const std::string plain = "Resources:\n  Plain: {Type: AWS::Serverless::Function}\n";
  stage_.TemplatePath = "nested/template.yaml";
  dir_.Write(".corbelix/nested/template.yaml", plain);
  dir_.Write(".aws-sam/build/packaged-template.yaml", plain);
  build::convertEdgeFunctions(run_, stage_, session_);
  build::convertContainerFunctions(run_, stage_, session_);
  build::restoreContainerFunctions(run_, stage_, session_);
  build::restoreEdgeFunctions(run_, stage_, session_);  // nothing saved: nothing done
  EXPECT_EQ(dir_.Read(".corbelix/nested/template.yaml"), plain);
  EXPECT_EQ(dir_.Read(".aws-sam/build/packaged-template.yaml"), plain);
  EXPECT_FALSE(get("assets-west", templateKey()).ok());

  run_.savedEdgeFunctions.push_back({"Edge", "/Edge", yaml::Document(), ".corbelix/template.yaml"});
  run_.info.UseSamNested = true;
  run_.info.ResourcePath = "/Api/Auth";
  dir_.Write(".aws-sam/build/Api/Auth/template.yaml", plain);  // the sam tool's build of the nested stack
  build::restoreEdgeFunctions(run_, stage_, session_);
  EXPECT_EQ(dir_.Read(".aws-sam/build/Api/Auth/template.yaml"), dir_.Read(".aws-sam/build/packaged-template.yaml"));
  EXPECT_TRUE(get("assets-west", templateKey()).ok());
}

// A later build of the same process (local invoke --watch builds after
// every change) converts the fresh work copy again: the functions an
// earlier run saved are not its own.
TEST_F(FunctionsTest, ALaterRunConvertsTheTemplateAgain) {
  stage_.TemplatePath = "template.yaml";
  dir_.Write(".corbelix/template.yaml", kTemplate);
  build::convertEdgeFunctions(run_, stage_, session_);
  const std::string converted = dir_.Read(".corbelix/template.yaml");
  ASSERT_NE(converted, kTemplate);
  dir_.Write(".corbelix/template.yaml", kTemplate);
  build::BuildRun later;
  later.info.ResourcePath = "/";
  later.buildOnly = true;
  build::convertEdgeFunctions(later, stage_, session_);
  EXPECT_EQ(dir_.Read(".corbelix/template.yaml"), converted);
}

TEST_F(FunctionsTest, FailuresNameTheirPhase) {
  struct Case {
    const char* name;
    const char* packaged;
    std::string expected;
  } cases[] = {
      {"missing resource", "Resources: {}\n",
       "ERROR: RestoreEdgeFunctions phase failed: Failed to Eval path '$.Resources.Edge': "},
      {"null resource", "Resources: {Edge: null}\n",
       "ERROR: RestoreEdgeFunctions phase failed: Failed to locate resource for Edge\n"},
      {"inline code", "Resources:\n  Edge:\n    Properties: {InlineCode: x}\n",
       "ERROR: RestoreEdgeFunctions phase failed: Failed to get Properties.CodeUri for 'Edge'\n"},
      {"unreadable", "Resources: [\n", "ERROR: RestoreEdgeFunctions phase failed: Failed to load template "
                                      "'.aws-sam/build/packaged-template.yaml': "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(".aws-sam/build/packaged-template.yaml", c.packaged);
    auto result = testsupport::RunForked([&] {
      run_.savedEdgeFunctions.push_back({"Edge", "/Edge", yaml::Document(), ".corbelix/template.yaml"});
      build::restoreEdgeFunctions(run_, stage_, session_);
      return 0;
    });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
  }
  dir_.Write(".corbelix/template.yaml", "Resources:\n  Bad: text\n");
  stage_.TemplatePath = "template.yaml";
  auto result = testsupport::RunForked([&] {
    build::convertContainerFunctions(run_, stage_, session_);
    return 0;
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("ERROR: ConvertContainerFunctions phase failed: Cannot get Type for resource 'Bad': "),
            std::string::npos)
      << result.err;
}

}  // namespace
