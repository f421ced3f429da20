#include "build_paths.h"
#include "aws/profile_provider.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "aws/shared_config.h"
#include "aws/sts.h"
#include "aws/encoding.h"
#include "cli_runner.h"
#include "fake_aws.h"
#include "moto_fixture.h"
#include "peers.h"
#include "platform/clock.h"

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

// The profile each pair of files gives, as botocore reads the same files.
TEST(SharedConfig, ReadsProfilesAsBotocore) {
  struct Case {
    const char* name;
    std::string config, credentials, profile;
  };
  const std::string keys = "aws_access_key_id = AK\naws_secret_access_key = SK\n";
  const Case cases[] = {
      {"two blanks", "[profile  dev]\nregion = eu-west-1\n", "", "dev"},
      {"tab", "[profile\tdev]\nregion = eu-west-1\n", "", "dev"},
      {"quoted name", "[profile \"my dev\"]\nregion = eu-west-1\n", "", "my dev"},
      {"open quote", "[profile \"dev]\nregion = eu-west-1\n", "", "dev"},
      {"three words", "[profile dev x]\nregion = eu-west-1\n", "", "dev"},
      {"blanks inside the brackets", "[ profile dev ]\nregion = eu-west-1\n", "", "dev"},
      {"header case", "[Profile dev]\nregion = eu-west-1\n", "", "dev"},
      {"profiles prefix", "[profiles dev]\nregion = eu-west-1\n", "", "dev"},
      {"profile default", "[profile default]\nregion = eu-west-1\n", "", "default"},
      {"sso-session is no profile", "[sso-session dev]\nsso_region = eu-west-1\n", "", "dev"},
      {"key case, comments, colon, equals in value",
       "# top\n[profile dev]\n; one\n  # two\nRegion: eu-west-1\nEXTERNAL_ID = a=b # not a comment\n", "", "dev"},
      {"blank value, sub-settings, continuation",
       "[profile dev]\nmfa_serial =\nregion = us-east-1\n  more\ns3 =\n  addressing_style = path\noutput = json\n", "",
       "dev"},
      {"DEFAULT values under every section", "[DEFAULT]\nregion = eu-north-1\noutput = text\n[profile dev]\noutput = json\n",
       "[DEFAULT]\naws_session_token = T\n[dev]\n" + keys, "dev"},
      {"credentials win", "[profile dev]\nregion = eu-west-1\naws_access_key_id = CFG\n", "[dev]\n" + keys, "dev"},
      {"credentials keep the prefix", "", "[profile dev]\n" + keys, "dev"},
      {"credentials name as written", "", "[ dev ]\n" + keys, "dev"},
      {"credentials default beside config default", "[default]\nregion = us-west-2\n", "[default]\n" + keys,
       "default"},
      {"keys indented under their header", "[profile dev]\n    region = eu-west-1\n    output = json\n",
       "[dev]\n    aws_access_key_id = AK\n    aws_secret_access_key = SK\n", "dev"},
      {"tab-indented keys, one continued deeper", "[profile dev]\n\tregion = eu-west-1\n\t\tmore\n\toutput = json\n",
       "", "dev"},
      {"an indented header after an indented key", "[profile dev]\n  region = eu-west-1\n  [profile other]\noutput = json\n",
       "", "dev"},
      {"less indented than the key before", "[profile dev]\n    region = eu-west-1\n  output = json\n", "", "dev"},
      {"blank and comment lines inside a continued value",
       "[profile dev]\nregion = eu-west-1\n\n  more\n# note\n  most\n\noutput = json\n", "", "dev"},
      {"sub-settings of an indented key", "[profile dev]\n  s3 =\n    addressing_style = path\n  region = eu-west-1\n",
       "", "dev"},
  };
  nlohmann::json input = nlohmann::json::array();
  for (const Case& c : cases) input.push_back({{"config", c.config}, {"credentials", c.credentials}, {"profile", c.profile}});
  testsupport::RunOptions o;
  o.program = testsupport::TestPython();
  o.args = {std::string(CORBELIX_SOURCE_DIR) + "/tests/aws/profile_oracle.py", "files"};
  o.stdinText = input.dump();
  auto res = testsupport::Run(o);
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream lines(res.out);
  for (const Case& c : cases) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << c.name;
    auto config = aws::ParseIni(c.config);
    auto credentials = aws::ParseIni(c.credentials);
    ASSERT_TRUE(config.ok() && credentials.ok()) << c.name;
    aws::SharedFiles files{config.value(), credentials.value()};
    auto ours = files.Profile(c.profile);
    EXPECT_EQ(ours ? nlohmann::json(*ours) : nlohmann::json(), nlohmann::json::parse(theirs)) << c.name;
  }

  // botocore refuses a section or a key written twice in one file; the SDKs
  // merge them, later keys winning, and so does this reader.
  auto twice = aws::ParseIni("[profile dev]\nregion = a\noutput = json\n[profile  dev]\nregion = b\nregion = c\n");
  ASSERT_TRUE(twice.ok());
  auto dev = aws::SharedFiles{twice.value(), {}}.Profile("dev");
  ASSERT_TRUE(dev);
  EXPECT_EQ(*dev, (std::map<std::string, std::string>{{"region", "c"}, {"output", "json"}}));
}

// AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE with "~" and variables
// name the files botocore reads for them.
TEST(SharedConfig, ExpandsTheFileVariablesAsBotocore) {
  testsupport::TempDir home;
  home.Write("cfg/config", "[profile dev]\nregion = eu-west-1\n");
  home.Write("cfg/credentials", "[dev]\naws_access_key_id = AK\naws_secret_access_key = SK\n");
  home.Write("cfg/$UNSET/config", "[profile dev]\nregion = ap-south-1\n");
  using Env = std::map<std::string, std::optional<std::string>>;
  const std::vector<Env> cases = {
      {{"AWS_CONFIG_FILE", "~/cfg/config"}, {"AWS_SHARED_CREDENTIALS_FILE", "~/cfg/credentials"}},
      {{"AWS_CONFIG_FILE", "$CFG_DIR/config"}, {"AWS_SHARED_CREDENTIALS_FILE", "${CFG_DIR}/credentials"}},
      {{"AWS_CONFIG_FILE", "~/${SUB}/config"}, {"AWS_SHARED_CREDENTIALS_FILE", "$HOME/$SUB/credentials"}},
      {{"AWS_CONFIG_FILE", "$HOME/cfg/$UNSET/config"}, {"AWS_SHARED_CREDENTIALS_FILE", "~/cfg/${}credentials"}},
      {{"AWS_CONFIG_FILE", home.path() + "/cfg/config"}, {"AWS_SHARED_CREDENTIALS_FILE", "~nosuchuser/credentials"}},
  };
  nlohmann::json input = nlohmann::json::array();
  for (const Env& e : cases) {
    nlohmann::json env = {{"HOME", home.path()}, {"CFG_DIR", home.path() + "/cfg"}, {"SUB", "cfg"}, {"UNSET", nullptr}};
    for (const auto& [k, v] : e) env[k] = *v;
    input.push_back({{"env", env}, {"profile", "dev"}});
  }
  testsupport::RunOptions o;
  o.program = testsupport::TestPython();
  o.args = {std::string(CORBELIX_SOURCE_DIR) + "/tests/aws/profile_oracle.py", "load"};
  o.stdinText = input.dump();
  auto res = testsupport::Run(o);
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream lines(res.out);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string theirs;
    ASSERT_TRUE(std::getline(lines, theirs)) << i;
    testsupport::ScopedEnv env;
    for (const auto& [k, v] : input[i]["env"].items())
      env.Set(k, v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>()));
    auto files = aws::SharedFiles::Load();
    ASSERT_TRUE(files.ok()) << i << ": " << files.error().message;
    auto ours = files->Profile("dev");
    EXPECT_EQ(ours ? nlohmann::json(*ours) : nlohmann::json(), nlohmann::json::parse(theirs)) << i;
  }
  // Every case reads a file, so none passes by reading nothing.
  EXPECT_EQ(res.out.find("null"), std::string::npos) << res.out;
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

// Every profile that yields no credentials says which of its settings
// fell short.
TEST_F(ProfileTest, NamesTheSettingItCannotUse) {
  dir_.Write("config",
             "[profile half]\naws_access_key_id = AK\n"
             "[profile region-only]\nregion = eu-west-1\noutput = json\n"
             "[profile sourceless]\nrole_arn = arn:aws:iam::1:role/r\n"
             "[profile both]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = half\ncredential_source = Environment\n"
             "[profile odd-source]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = environment\n"
             "[profile web]\nrole_arn = arn:aws:iam::1:role/r\nweb_identity_token_file = /t\n"
             "[profile no-role]\nsource_profile = half\n"
             "[profile ghost-source]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = ghost\n"
             "[profile sso-half]\nsso_start_url = https://x.awsapps.com/start\nsso_region = us-east-1\n"
             "[profile sso-nosection]\nsso_session = corp\nsso_account_id = 1\nsso_role_name = R\n"
             "[profile sso-norole]\nsso_session = team\nsso_account_id = 1\n"
             "[profile empty-process]\ncredential_process =\n"
             "[profile wrapped-token]\naws_access_key_id = AK\naws_secret_access_key = s\n"
             "aws_session_token = T\n  X-Inj: 1\n"
             "[profile cr-key]\naws_access_key_id = AK\rX-Inj: 1\naws_secret_access_key = s\n"
             "[sso-session team]\nsso_start_url = https://x.awsapps.com/start\nsso_region = us-east-1\n");
  struct Bad {
    const char* profile;
    const char* message;
  } bad[] = {
      {"half", "InvalidProfileError: profile half: aws_secret_access_key is missing or empty"},
      {"region-only", "NoCredentialProviders: profile region-only holds no credentials (it sets only output, region)"},
      {"sourceless", "InvalidProfileError: profile sourceless: role_arn needs source_profile or credential_source"},
      {"both", "InvalidProfileError: profile both: role_arn has both source_profile and credential_source; set one"},
      {"odd-source", "InvalidProfileError: profile odd-source: credential_source environment is not one of "
                     "Environment, EcsContainer and Ec2InstanceMetadata"},
      {"web", "InvalidProfileError: profile web: web_identity_token_file is not supported"},
      {"no-role", "InvalidProfileError: profile no-role: role_arn is missing or empty"},
      {"ghost-source", "InvalidProfileError: profile ghost-source: source_profile ghost does not exist"},
      {"sso-half", "InvalidProfileError: profile sso-half: IAM Identity Center settings lack sso_account_id, "
                   "sso_role_name"},
      {"sso-nosection", "InvalidProfileError: profile sso-nosection: sso_session corp has no [sso-session corp] section"},
      {"sso-norole", "InvalidProfileError: profile sso-norole: sso_session team needs sso_role_name"},
      {"empty-process", "InvalidProfileError: profile empty-process: credential_process is empty"},
      // A continuation line, or a CR inside a line, would reach every
      // request's headers.
      {"wrapped-token", "InvalidProfileError: profile wrapped-token: aws_session_token holds a line break (CR or LF), "
                        "which a header cannot carry"},
      {"cr-key", "InvalidProfileError: profile cr-key: aws_access_key_id holds a line break (CR or LF), "
                 "which a header cannot carry"},
  };
  for (const auto& b : bad) {
    aws::ProfileOptions o;
    o.profile = b.profile;
    auto r = aws::NewProfileSession(o);
    ASSERT_FALSE(r.ok()) << b.profile;
    EXPECT_EQ(r.error().message.rfind(b.message, 0), 0u) << r.error().message;
  }
}

// A role's credential_source that yields nothing says why, before any
// request to STS.
TEST_F(ProfileTest, CredentialSourcesThatYieldNothing) {
  dir_.Write("config",
             "[profile env]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\n"
             "[profile ecs]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = EcsContainer\n"
             "[profile imds]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Ec2InstanceMetadata\n");
  struct Case {
    const char* profile;
    std::map<std::string, std::optional<std::string>> vars;
    std::string message;
  } cases[] = {
      {"env", {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}},
       "EnvAccessKeyNotFound: profile env: credential_source Environment: AWS_ACCESS_KEY_ID and "
       "AWS_SECRET_ACCESS_KEY are not both set"},
      {"ecs", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt}},
       "ContainerCredentialsError: profile ecs: credential_source EcsContainer: neither "
       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor AWS_CONTAINER_CREDENTIALS_FULL_URI is set"},
      {"ecs", {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://creds.example.com/v1"}},
       "ContainerCredentialsError: profile ecs: credential_source EcsContainer: AWS_CONTAINER_CREDENTIALS_FULL_URI "
       "http://creds.example.com/v1 is neither https nor a loopback address"},
      {"imds", {{"AWS_EC2_METADATA_DISABLED", "true"}},
       "EC2RoleRequestError: profile imds: credential_source Ec2InstanceMetadata: AWS_EC2_METADATA_DISABLED is true"},
      {"imds", {{"AWS_EC2_METADATA_DISABLED", std::nullopt}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}},
       "EC2RoleRequestError: profile imds: credential_source Ec2InstanceMetadata: no instance metadata at "
       "http://127.0.0.1:9 ("},
  };
  for (const Case& c : cases) {
    for (const auto& [k, v] : c.vars) env_.Set(k, v);
    aws::ProfileOptions o;
    o.profile = c.profile;
    auto s = aws::NewProfileSession(o);
    ASSERT_TRUE(s.ok()) << s.error().message;
    auto got = s->credentials->Retrieve();
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().message.rfind(c.message, 0), 0u) << got.error().message;
  }
}

class ProfileRoleTest : public MotoTest {};

// A role chain: `deploy` assumes its role with the keys of `base`, asking
// for the MFA code once.
TEST_F(ProfileRoleTest, AssumesTheProfileRoleWithMfaAtMoto) {
  testsupport::TempDir dir;
  env_.Set("AWS_CONFIG_FILE", dir.path() + "/config");
  env_.Set("AWS_SHARED_CREDENTIALS_FILE", dir.path() + "/credentials");
  CreateOpenRole("deployer");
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

namespace {

// Stands in for the program's shell runner, which lives above this layer.
platform::Result<std::string> popenRunner(const std::string& command, std::chrono::milliseconds) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return platform::Error{"popen failed", "exit"};
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0) return platform::Error{"exit status " + std::to_string(WEXITSTATUS(status)), "exit"};
  return out;
}

}  // namespace

// Every kind of source signs at moto (signatures checked) with the keys it
// yields, and each resolves to what botocore resolves for the same files
// and the same peers: the fake AWS serves the IAM Identity Center portal,
// the container endpoint and instance metadata, moto serves STS.
TEST_F(ProfileRoleTest, EachSourceSignsWithItsKeysAsBotocoreResolves) {
  CreateOpenRole("deployer");
  testsupport::TempDir home;
  testsupport::FakeAws fake;
  const std::string role = "arn:aws:iam::123456789012:role/deployer";
  auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
  long long laterMs = std::chrono::duration_cast<std::chrono::milliseconds>(later.time_since_epoch()).count();
  fake.ServeSsoPortal("portal-token", "123456789012", "Dev", keyId_, secret_, laterMs);
  nlohmann::json keys = {{"Code", "Success"},     {"AccessKeyId", keyId_}, {"SecretAccessKey", secret_},
                         {"Token", ""},           {"Expiration", aws::Iso8601(later)}};
  fake.On("GET /container/creds", testsupport::AwsReply::Json(keys));
  fake.On("PUT /latest/api/token", testsupport::AwsReply::Raw("imds-token", "text/plain"));
  fake.On("GET /latest/meta-data/iam/security-credentials/", testsupport::AwsReply::Raw("InstanceRole\n", "text/plain"));
  fake.On("GET /latest/meta-data/iam/security-credentials/InstanceRole", testsupport::AwsReply::Json(keys));

  std::string script = home.Write("bin/creds.sh",
                                  "#!/bin/sh\nprintf '{\"Version\": 1, \"AccessKeyId\": \"%s\", \"SecretAccessKey\": "
                                  "\"%s\"}' " + keyId_ + " " + secret_ + "\n",
                                  0755);
  home.Write(".aws/config",
             "[profile  spaced]\naws_access_key_id = " + keyId_ + "\naws_secret_access_key = " + secret_ + "\n" +
                 "[profile proc]\ncredential_process = " + script + "\n" +
                 "[profile proc-role]\nrole_arn = " + role + "\nsource_profile = proc\n" +
                 "[profile env-role]\nrole_arn = " + role + "\ncredential_source = Environment\n" +
                 "[profile ecs-role]\nrole_arn = " + role + "\ncredential_source = EcsContainer\n" +
                 "[profile imds-role]\nrole_arn = " + role + "\ncredential_source = Ec2InstanceMetadata\n" +
                 "[profile sso]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = Dev\n"
                 "[profile sso-legacy]\nsso_start_url = https://legacy.awsapps.com/start\nsso_region = us-east-1\n"
                 "sso_account_id = 123456789012\nsso_role_name = Dev\n"
                 "[profile sso-role]\nrole_arn = " + role + "\nsource_profile = sso\n"
                 "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n"
                 "sso_registration_scopes = sso:account:access\n");
  home.Write(".aws/credentials", "");
  std::string token = R"({"accessToken":"portal-token","expiresAt":")" + aws::Iso8601(later) + R"(","region":"eu-west-1"})";
  for (const char* key : {"corp", "https://legacy.awsapps.com/start"})
    home.Write(".aws/sso/cache/" + platform::Hex(platform::Sha1(key)) + ".json", token);

  std::map<std::string, std::optional<std::string>> vars = {
      {"HOME", home.path()},
      {"AWS_CONFIG_FILE", home.path() + "/.aws/config"},
      {"AWS_SHARED_CREDENTIALS_FILE", home.path() + "/.aws/credentials"},
      {"AWS_ENDPOINT_URL", server_->url()},
      {"AWS_ENDPOINT_URL_SSO", fake.Url()},
      {"AWS_ACCESS_KEY_ID", keyId_},
      {"AWS_SECRET_ACCESS_KEY", secret_},
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.Url() + "/container/creds"},
      {"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.Url() + "/"},
      {"AWS_EC2_METADATA_DISABLED", std::nullopt},
      {"AWS_REGION", "us-east-1"},
  };
  for (const auto& [k, v] : vars) env_.Set(k, v);
  const std::vector<std::string> profiles = {"spaced",   "proc", "proc-role",  "env-role", "ecs-role",
                                             "imds-role", "sso", "sso-legacy", "sso-role"};
  testsupport::RunOptions o;
  o.program = testsupport::TestPython();
  o.args = {std::string(CORBELIX_SOURCE_DIR) + "/tests/aws/profile_oracle.py", "resolve"};
  o.args.insert(o.args.end(), profiles.begin(), profiles.end());
  o.env = vars;
  o.env["AWS_DEFAULT_REGION"] = "us-east-1";  // botocore's name for it
  o.home = home.path();
  auto res = testsupport::Run(o);
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream lines(res.out);
  // A role session's name is the resolver's own choice.
  auto withoutSession = [](const std::string& arn) {
    return arn.find(":assumed-role/") == std::string::npos ? arn : arn.substr(0, arn.rfind('/'));
  };
  for (const std::string& name : profiles) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << name;
    nlohmann::json theirs = nlohmann::json::parse(line);
    aws::ProfileOptions po;
    po.profile = name;
    po.runCommand = popenRunner;
    auto session = aws::NewProfileSession(po);
    ASSERT_TRUE(session.ok()) << name << ": " << session.error().message;
    auto id = aws::STS(*session).GetCallerIdentity();
    ASSERT_TRUE(id.ok()) << name << ": " << id.error().message;
    EXPECT_EQ(withoutSession(id->Arn), withoutSession(theirs["arn"].get<std::string>())) << name;
    auto creds = session->credentials->Retrieve();
    ASSERT_TRUE(creds.ok()) << name;
    if (session->credentials->RoleArn().empty())
      EXPECT_EQ(creds->accessKeyId, theirs["key"].get<std::string>()) << name;
    else
      EXPECT_EQ(withoutSession(id->Arn), "arn:aws:sts::123456789012:assumed-role/deployer") << name;
  }
  // The portal saw the cached token for the account and role.
  auto portal = fake.RequestsFor("GET /federation/credentials");
  ASSERT_FALSE(portal.empty());
  EXPECT_EQ(portal[0].Header("x-amz-sso_bearer_token"), "portal-token");
}

namespace {

// IAM Identity Center keys are fetched again shortly before they expire,
// with the cached token, until the token itself expires; then the message
// says how to sign in again.
TEST(SsoProfile, RefreshesUntilTheTokenExpires) {
  platform::FakeClock clock;
  platform::SetClock(&clock);
  testsupport::TempDir home;
  testsupport::ScopedEnv env;
  env.Set("HOME", home.path());
  testsupport::FakeAws fake;
  env.Set("AWS_ENDPOINT_URL_SSO", fake.Url());
  auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  fake.ServeSsoPortal("tok", "111122223333", "Dev", "ASIASSO", "sso-secret", ms(clock.Now() + std::chrono::minutes(20)));
  home.Write(".aws/sso/cache/" + platform::Hex(platform::Sha1("corp")) + ".json",
             R"({"accessToken":"tok","expiresAt":")" + aws::Iso8601(clock.Now() + std::chrono::minutes(30)) + R"("})");
  aws::SharedFiles files{aws::ParseIni("[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\n"
                                       "sso_role_name = Dev\n[sso-session corp]\n"
                                       "sso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n")
                             .value(),
                         {}};
  aws::ProfileOptions o;
  o.profile = "dev";
  auto provider = aws::NewProfileProvider(files, o);
  ASSERT_TRUE(provider.ok()) << provider.error().message;
  auto first = provider.value()->Retrieve();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->accessKeyId, "ASIASSO");
  EXPECT_EQ(first->expiration, clock.Now() + std::chrono::minutes(20));
  clock.Sleep(std::chrono::minutes(14));
  ASSERT_TRUE(provider.value()->Retrieve().ok());
  EXPECT_EQ(fake.RequestsFor("GET /federation/credentials").size(), 1u);
  clock.Sleep(std::chrono::minutes(2));  // four minutes left
  ASSERT_TRUE(provider.value()->Retrieve().ok());
  auto calls = fake.RequestsFor("GET /federation/credentials");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].query, "account_id=111122223333&role_name=Dev");
  clock.Sleep(std::chrono::minutes(20));  // the token is past its time too
  auto expired = provider.value()->Retrieve();
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error().message,
            "SSOTokenError: profile dev: the IAM Identity Center token of sso_session corp expired at " +
                aws::Iso8601(clock.Now() - std::chrono::minutes(6)) + "; run aws sso login --profile dev");
  platform::SetClock(nullptr);
}

}  // namespace
