#include "aws/profile_provider.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "aws/shared_config.h"
#include "aws/sts.h"
#include "cli_runner.h"
#include "moto_fixture.h"

namespace {

// A FIFO where a shared file is expected is unreadable at once, never waited on.
TEST(SharedConfig, MissingAndNonRegularFiles) {
  testsupport::TempDir dir;
  auto missing = aws::ReadIniFile(dir.path() + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "NotFound");
  std::string fifo = dir.path() + "/credentials";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = aws::ReadIniFile(fifo);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "ReadError");
  EXPECT_EQ(r.error().message, "open " + fifo + ": not a regular file");
  // A file past the settings files' limit is that file's error, before any parse.
  std::string big = dir.Write("config", std::string((8 << 20) + 1, '#'));
  auto large = aws::ReadIniFile(big);
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().code, "ReadError");
  EXPECT_EQ(large.error().message, "read " + big + ": file is larger than 8 MiB");
}

TEST(SharedConfig, ParsesSectionsCommentsAndSubSettings) {
  auto f = aws::ParseIni(
      "top = 1\n"
      "# comment\n"
      "[profile Dev]\n"
      "region = eu-west-1 \n"
      "s3 =\n"
      "  addressing_style = path\n"
      "; another\n"
      "Output=json\n"
      "[default]\n"
      "role_arn = arn:aws:iam::1:role/r\n");
  ASSERT_TRUE(f.ok()) << f.error().message;
  ASSERT_NE(f->Find("DEFAULT"), nullptr);
  EXPECT_EQ(f->Find("DEFAULT")->Get("top"), "1");
  const aws::IniSection* dev = f->Find("profile Dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Get("region"), "eu-west-1");
  EXPECT_EQ(dev->Get("output"), "json");
  EXPECT_EQ(dev->Get("addressing_style"), "");
  EXPECT_EQ(f->Find("default")->Get("role_arn"), "arn:aws:iam::1:role/r");
  EXPECT_EQ(f->Find("profile dev"), nullptr);  // names keep their case
  EXPECT_FALSE(aws::ParseIni("[a]\nnot a setting\n").ok());
  EXPECT_FALSE(aws::ParseIni("[a\n").ok());
}

// Many sections, each with a key pair, load within the settings files'
// limit, each found by name; a header seen again, after all the others,
// still adds to its first section.
TEST(SharedConfig, SixtyThousandProfiles) {
  std::string text;
  for (int i = 0; i < 60000; ++i)
    text += "[p" + std::to_string(i) + "]\naws_access_key_id = AKID" + std::to_string(i) +
            "\naws_secret_access_key = " + std::string(40, 'k') + "\n";
  text += "[p0]\nregion = eu-west-1\n";
  testsupport::TempDir dir;
  auto f = aws::ReadIniFile(dir.Write("credentials", text));
  ASSERT_TRUE(f.ok()) << f.error().message;
  ASSERT_EQ(f->sections.size(), 60001u);  // DEFAULT first
  EXPECT_EQ(f->sections[60000].name, "p59999");
  for (int i : {0, 1, 31337, 59999}) {
    const aws::IniSection* s = f->Find("p" + std::to_string(i));
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->Get("aws_access_key_id"), "AKID" + std::to_string(i));
  }
  EXPECT_EQ(f->Find("p0")->Get("region"), "eu-west-1");
  EXPECT_EQ(f->Find("p60000"), nullptr);
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("AWS_CONFIG_FILE", dir_.path() + "/config");
    env_.Set("AWS_SHARED_CREDENTIALS_FILE", dir_.path() + "/credentials");
    env_.Set("AWS_REGION", std::nullopt);
  }
  testsupport::TempDir dir_;
  testsupport::ScopedEnv env_;
};

TEST_F(ProfileTest, ResolvesKeysRegionsAndRefusesBrokenChains) {
  dir_.Write("config",
             "[default]\nregion = us-west-2\naws_access_key_id = CFGKEY\naws_secret_access_key = cfgsecret\n"
             "[profile dev]\nregion = eu-west-1\n"
             "[profile loop-a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = loop-b\n"
             "[profile loop-b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = loop-a\n"
             "[profile empty]\nregion = us-east-2\n"
             "[profile bad-duration]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = default\nduration_seconds = soon\n");
  dir_.Write("credentials",
             "[default]\naws_access_key_id = CREDKEY\naws_secret_access_key = credsecret\n"
             "[dev]\naws_access_key_id = DEVKEY\naws_secret_access_key = devsecret\naws_session_token = devtoken\n");

  auto def = aws::NewProfileSession({});
  ASSERT_TRUE(def.ok()) << def.error().message;
  EXPECT_EQ(def->profile, "default");
  EXPECT_EQ(def->region, "us-west-2");
  auto keys = def->credentials->Retrieve();
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->accessKeyId, "CREDKEY");  // the credentials file wins

  aws::ProfileOptions dev;
  dev.profile = "dev";
  auto s = aws::NewProfileSession(dev);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->region, "eu-west-1");
  EXPECT_EQ(s->credentials->Retrieve()->sessionToken, "devtoken");
  env_.Set("AWS_REGION", "ap-south-1");
  EXPECT_EQ(aws::NewProfileSession(dev)->region, "ap-south-1");
  dev.region = "sa-east-1";
  EXPECT_EQ(aws::NewProfileSession(dev)->region, "sa-east-1");

  struct Bad {
    const char* profile;
    const char* code;
  } bad[] = {{"missing", "SharedConfigProfileNotExistsError"},
             {"loop-a", "SharedConfigAssumeRoleError"},
             {"empty", "NoCredentialProviders"},
             {"bad-duration", "SharedConfigAssumeRoleError"}};
  for (const auto& b : bad) {
    aws::ProfileOptions o;
    o.profile = b.profile;
    auto r = aws::NewProfileSession(o);
    ASSERT_FALSE(r.ok()) << b.profile;
    EXPECT_EQ(r.error().code, b.code) << b.profile << ": " << r.error().message;
  }

  dir_.Write("credentials", "[default]\nbroken line\n");
  auto broken = aws::NewProfileSession({});
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message.find(dir_.path() + "/credentials"), std::string::npos) << broken.error().message;
}

class ProfileRoleTest : public MotoTest {};

// A role chain: `deploy` assumes its role with the keys of `base`, asking
// for the MFA code once.
TEST_F(ProfileRoleTest, AssumesTheProfileRoleWithMfaAtMoto) {
  testsupport::TempDir dir;
  env_.Set("AWS_CONFIG_FILE", dir.path() + "/config");
  env_.Set("AWS_SHARED_CREDENTIALS_FILE", dir.path() + "/credentials");
  aws::ServiceClient iam(Good(), aws::IamService());
  ASSERT_TRUE(aws::QueryCall(iam, "CreateRole", "2010-05-08",
                             {{"RoleName", "deployer"},
                              {"AssumeRolePolicyDocument",
                               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})"}})
                  .ok());
  ASSERT_TRUE(aws::QueryCall(iam, "PutRolePolicy", "2010-05-08",
                             {{"RoleName", "deployer"},
                              {"PolicyName", "all"},
                              {"PolicyDocument",
                               R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})"}})
                  .ok());
  dir.Write("config",
            "[profile deploy]\nregion = us-east-1\nrole_arn = arn:aws:iam::123456789012:role/deployer\n"
            "source_profile = base\nmfa_serial = arn:aws:iam::123456789012:mfa/tester\nexternal_id = ext-1\n"
            "role_session_name = deploy-session\nduration_seconds = 1800\n");
  dir.Write("credentials", "[base]\naws_access_key_id = " + keyId_ + "\naws_secret_access_key = " + secret_ + "\n");

  std::vector<std::string> asked;
  aws::ProfileOptions o;
  o.profile = "deploy";
  o.mfa = [&](const std::string& serial) -> platform::Result<std::string> {
    asked.push_back(serial);
    return std::string("123456");
  };
  auto s = aws::NewProfileSession(o);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_TRUE(asked.empty());  // nothing is assumed before it is needed
  EXPECT_EQ(s->credentials->RoleArn(), "arn:aws:iam::123456789012:role/deployer");
  auto id = aws::STS(*s).GetCallerIdentity();
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_EQ(id->Arn, "arn:aws:sts::123456789012:assumed-role/deployer/deploy-session");
  // A copy in another region shares the assumed credentials.
  ASSERT_TRUE(aws::STS(s->WithRegion("eu-west-1")).GetCallerIdentity().ok());
  EXPECT_EQ(asked, std::vector<std::string>{"arn:aws:iam::123456789012:mfa/tester"});

  o.mfa = [](const std::string&) -> platform::Result<std::string> { return platform::Error{"interrupted", ""}; };
  auto refused = aws::STS(*aws::NewProfileSession(o)).GetCallerIdentity();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "interrupted");
}

}  // namespace
