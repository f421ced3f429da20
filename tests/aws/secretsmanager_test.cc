#include <gtest/gtest.h>

#include "aws/json_protocol.h"
#include "aws/secretsmanager.h"
#include "platform/base64.h"
#include "moto_fixture.h"

namespace {

TEST_F(MotoTest, SecretsManagerGetSecretValueTextAndBinary) {
  aws::ServiceClient sm(Good(), aws::SecretsManagerService());
  const std::string bytes("\x00\xff\x01secret", 9);
  ASSERT_TRUE(aws::JsonCall(sm, "secretsmanager", "CreateSecret", {{"Name", "/dev/db"}, {"SecretString", "p@ss w\"rd"}}).ok());
  ASSERT_TRUE(aws::JsonCall(sm, "secretsmanager", "CreateSecret",
                            {{"Name", "/dev/cert"}, {"SecretBinary", platform::Base64Encode(bytes)}})
                  .ok());

  aws::SecretsManager secrets(Good());
  auto text = secrets.GetSecretValue({"/dev/db", "", ""});
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text->Name, "/dev/db");
  EXPECT_EQ(text->SecretString, std::optional<std::string>("p@ss w\"rd"));
  EXPECT_FALSE(text->SecretBinary.has_value());
  EXPECT_FALSE(text->ARN.empty());
  EXPECT_FALSE(text->VersionId.empty());
  EXPECT_EQ(text->VersionStages, std::vector<std::string>{"AWSCURRENT"});

  auto binary = secrets.GetSecretValue({"/dev/cert", "", ""});
  ASSERT_TRUE(binary.ok()) << binary.error().message;
  EXPECT_FALSE(binary->SecretString.has_value());
  EXPECT_EQ(binary->SecretBinary, std::optional<std::string>(bytes));

  auto gone = secrets.GetSecretValue({"/dev/none", "", ""});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "ResourceNotFoundException") << gone.error().message;
  ExpectSigned([](const aws::Session& s) { return aws::SecretsManager(s).GetSecretValue({"/dev/db", "", ""}); });
}

}  // namespace
