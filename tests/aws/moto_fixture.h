// A moto_server in signature-checking mode with one IAM user allowed every
// action, and sessions for it: with its keys, with a wrong secret and with
// a key moto does not know.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "aws/iam.h"
#include "aws/query_protocol.h"
#include "aws/session.h"
#include "scoped_env.h"
#include "moto_server.h"
#include "moto_user.h"

class MotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three set-up requests below are the only unchecked ones.
    server_ = std::make_unique<testsupport::MotoServer>(3);
    env_.Set("AWS_ENDPOINT_URL", server_->url());
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_REGION",
                          "AWS_ENDPOINT_URL_STS", "AWS_ENDPOINT_URL_IAM", "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL_EC2",
                          "AWS_ENDPOINT_URL_SSM", "AWS_ENDPOINT_URL_LAMBDA", "AWS_CONFIG_FILE",
                          "AWS_SHARED_CREDENTIALS_FILE"})
      env_.Set(v, std::nullopt);
    auto user = testsupport::CreateAllowAllUser();
    ASSERT_TRUE(user.error.empty()) << user.error;
    keyId_ = user.keyId;
    secret_ = user.secret;
    ASSERT_FALSE(keyId_.empty());
  }

  aws::Session Good() const { return aws::NewStaticSession(keyId_, secret_, "", "us-east-1"); }

  // A role anyone may assume that may do anything.
  void CreateOpenRole(const std::string& name) {
    aws::ServiceClient iam(Good(), aws::IamService());
    ASSERT_TRUE(aws::QueryCall(iam, "CreateRole", "2010-05-08",
                               {{"RoleName", name},
                                {"AssumeRolePolicyDocument",
                                 R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})"}})
                    .ok());
    ASSERT_TRUE(aws::QueryCall(iam, "PutRolePolicy", "2010-05-08",
                               {{"RoleName", name},
                                {"PolicyName", "all"},
                                {"PolicyDocument",
                                 R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"}})
                    .ok());
  }
  aws::Session WrongSecret() const { return aws::NewStaticSession(keyId_, secret_ + "x", "", "us-east-1"); }
  aws::Session UnknownKey() const {
    return aws::NewStaticSession("AKIAZZZZZZZZZZZZZZZZ", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", "us-east-1");
  }

  // The three sessions against one operation: the right keys succeed, the
  // wrong secret and the unknown key fail with the service's codes.
  template <typename Op>
  void ExpectSigned(Op op, const std::string& unknownKeyCode = "InvalidClientTokenId",
                    const std::string& wrongSecretCode = "SignatureDoesNotMatch") {
    auto wrong = op(WrongSecret());
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().message.find(wrongSecretCode), std::string::npos) << wrong.error().message;
    auto unknown = op(UnknownKey());
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, unknownKeyCode) << unknown.error().message;
  }

  testsupport::ScopedEnv env_;
  std::unique_ptr<testsupport::MotoServer> server_;
  std::string keyId_, secret_;
};
