#include <gtest/gtest.h>

#include "aws/ec2.h"
#include "aws/iam.h"
#include "aws/json_protocol.h"
#include "aws/lambda.h"
#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/ssm.h"
#include "aws/sts.h"
#include "platform/base64.h"
#include "moto_fixture.h"

namespace {

TEST_F(MotoTest, StsGetCallerIdentityAndAssumeRole) {
  auto id = aws::STS(Good()).GetCallerIdentity();
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_EQ(id->Account, "123456789012");
  EXPECT_EQ(id->Arn, "arn:aws:iam::123456789012:user/tester");
  ExpectSigned([](const aws::Session& s) { return aws::STS(s).GetCallerIdentity(); });

  aws::AssumeRoleInput in;
  in.RoleArn = "arn:aws:iam::123456789012:role/deployer";
  in.RoleSessionName = "test-session";
  in.DurationSeconds = 900;
  in.ExternalId = "ext";
  auto role = aws::STS(Good()).AssumeRole(in);
  ASSERT_TRUE(role.ok()) << role.error().message;
  EXPECT_FALSE(role->credentials.accessKeyId.empty());
  EXPECT_FALSE(role->credentials.secretAccessKey.empty());
  EXPECT_FALSE(role->credentials.sessionToken.empty());
  EXPECT_TRUE(role->credentials.expiration.has_value());
  EXPECT_EQ(role->AssumedRoleArn, "arn:aws:sts::123456789012:assumed-role/deployer/test-session");
  ExpectSigned([&](const aws::Session& s) { return aws::STS(s).AssumeRole(in); });
}

TEST_F(MotoTest, IamListAccountAliases) {
  auto none = aws::IAM(Good()).ListAccountAliases();
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_TRUE(none->AccountAliases.empty());
  aws::ServiceClient iam(Good(), aws::IamService());
  ASSERT_TRUE(aws::QueryCall(iam, "CreateAccountAlias", "2010-05-08", {{"AccountAlias", "my-org"}}).ok());
  auto some = aws::IAM(Good()).ListAccountAliases();
  ASSERT_TRUE(some.ok()) << some.error().message;
  EXPECT_EQ(some->AccountAliases, std::vector<std::string>{"my-org"});
  ExpectSigned([](const aws::Session& s) { return aws::IAM(s).ListAccountAliases(); });
}

TEST_F(MotoTest, Ec2DescribeVpcs) {
  auto all = aws::EC2(Good()).DescribeVpcs({});
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_FALSE(all->Vpcs.empty());
  aws::DescribeVpcsInput in;
  in.Filters = {{"is-default", {"true"}}};
  auto def = aws::EC2(Good()).DescribeVpcs(in);
  ASSERT_TRUE(def.ok()) << def.error().message;
  ASSERT_EQ(def->Vpcs.size(), 1u);
  EXPECT_TRUE(def->Vpcs[0].IsDefault);
  EXPECT_EQ(def->Vpcs[0].VpcId.rfind("vpc-", 0), 0u);
  EXPECT_FALSE(def->Vpcs[0].CidrBlock.empty());
  // EC2 errors come in Response/Errors.
  aws::DescribeVpcsInput missing;
  missing.VpcIds = {"vpc-00000000"};
  auto gone = aws::EC2(Good()).DescribeVpcs(missing);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "InvalidVpcID.NotFound");
  // EC2 names both refusals AuthFailure.
  ExpectSigned([](const aws::Session& s) { return aws::EC2(s).DescribeVpcs({}); }, "AuthFailure", "AuthFailure");
}

TEST_F(MotoTest, SsmGetParameter) {
  aws::ServiceClient ssm(Good(), aws::SsmService());
  auto put = aws::JsonCall(ssm, "AmazonSSM", "PutParameter",
                           {{"Name", "/app/db password"}, {"Value", "s3cr=t&x"}, {"Type", "SecureString"}});
  ASSERT_TRUE(put.ok()) << put.error().message;
  auto got = aws::SSM(Good()).GetParameter({"/app/db password", true});
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->parameter.Value, "s3cr=t&x");
  EXPECT_EQ(got->parameter.Type, "SecureString");
  EXPECT_EQ(got->parameter.Version, 1);
  auto gone = aws::SSM(Good()).GetParameter({"/nope", false});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "ParameterNotFound");
  ExpectSigned([](const aws::Session& s) { return aws::SSM(s).GetParameter({"/app/db password", false}); });
}

TEST_F(MotoTest, LambdaGetFunctionConfiguration) {
  aws::ServiceClient iam(Good(), aws::IamService());
  aws::QueryParams roleParams{
      {"RoleName", "fn-role"},
      {"AssumeRolePolicyDocument",
       R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"lambda.amazonaws.com"},"Action":"sts:AssumeRole"}]})"}};
  auto role = aws::QueryCall(iam, "CreateRole", "2010-05-08", roleParams);
  ASSERT_TRUE(role.ok()) << role.error().message;
  // An empty zip archive: the end-of-directory record alone.
  std::string zip("PK\x05\x06", 4);
  zip.append(18, '\0');
  nlohmann::json definition{{"FunctionName", "hello-fn"},
                        {"Runtime", "python3.11"},
                        {"Role", aws::ChildText(role->result.child("Role"), "Arn")},
                        {"Handler", "index.handler"},
                        {"Code", {{"ZipFile", platform::Base64Encode(zip)}}},
                        {"Timeout", 7},
                        {"MemorySize", 256},
                        {"Environment", {{"Variables", {{"STAGE", "dev"}}}}}};
  auto create = [&](const aws::Session& session, const std::string& name) {
    nlohmann::json body = definition;
    body["FunctionName"] = name;
    aws::RestRequest r;
    r.method = "POST";
    r.path = "/2015-03-31/functions";
    r.body = body.dump();
    return aws::RestJsonCall(aws::ServiceClient(session, aws::LambdaService()), r);
  };
  // A signed REST-JSON POST passes moto's check.
  auto made = create(Good(), "hello-fn");
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(made->body.value("FunctionName", ""), "hello-fn");
  ExpectSigned([&](const aws::Session& s) { return create(s, "other-fn"); });

  // moto checks a Lambda GET against a body made of the request's headers, so
  // no GET passes its check; the reply is decoded from a moto that does not
  // check.
  testsupport::MotoServer open;
  env_.Set("AWS_ENDPOINT_URL", open.url());
  aws::ServiceClient openIam(Good(), aws::IamService());
  auto openRole = aws::QueryCall(openIam, "CreateRole", "2010-05-08", roleParams);
  ASSERT_TRUE(openRole.ok()) << openRole.error().message;
  definition["Role"] = aws::ChildText(openRole->result.child("Role"), "Arn");
  ASSERT_TRUE(create(Good(), "hello-fn").ok());
  auto cfg = aws::Lambda(Good()).GetFunctionConfiguration({"hello-fn", ""});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message;
  EXPECT_EQ(cfg->FunctionName, "hello-fn");
  EXPECT_EQ(cfg->Runtime, "python3.11");
  EXPECT_EQ(cfg->Handler, "index.handler");
  EXPECT_EQ(cfg->Timeout, 7);
  EXPECT_EQ(cfg->MemorySize, 256);
  EXPECT_EQ(cfg->EnvironmentVariables["STAGE"], "dev");
  EXPECT_EQ(cfg->PackageType, "Zip");
  EXPECT_TRUE(cfg->Layers.empty());
  auto gone = aws::Lambda(Good()).GetFunctionConfiguration({"no-fn", "$LATEST"});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "ResourceNotFoundException");
}

TEST_F(MotoTest, S3PutAndGetObjectWithEncryption) {
  aws::RestRequest mk;
  mk.method = "PUT";
  auto bucket = aws::RestXmlCall(aws::ServiceClient(Good(), aws::S3Service()), "art-bucket", mk);
  ASSERT_TRUE(bucket.ok()) << bucket.error().message;

  aws::PutObjectInput put;
  put.Bucket = "art-bucket";
  // moto re-escapes the path it checks its own way; keep to characters it
  // escapes as S3 does.
  put.Key = "builds/v1/app lib~1.zip";
  put.Body = std::string("binary\0body\xff", 12);
  put.ContentType = "application/zip";
  put.ServerSideEncryption = "AES256";
  auto p = aws::S3(Good()).PutObject(put);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_FALSE(p->ETag.empty());
  EXPECT_EQ(p->ServerSideEncryption, "AES256");

  auto g = aws::S3(Good()).GetObject({"art-bucket", put.Key});
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->Body, put.Body);
  EXPECT_EQ(g->ContentType, "application/zip");
  EXPECT_EQ(g->ServerSideEncryption, "AES256");
  EXPECT_EQ(g->ETag, p->ETag);

  auto gone = aws::S3(Good()).GetObject({"art-bucket", "missing"});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "NoSuchKey");
  ExpectSigned([&](const aws::Session& s) { return aws::S3(s).PutObject(put); }, "InvalidAccessKeyId");
  ExpectSigned([&](const aws::Session& s) { return aws::S3(s).GetObject({"art-bucket", put.Key}); },
               "InvalidAccessKeyId");
}

}  // namespace
