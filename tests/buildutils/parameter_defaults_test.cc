#include <gtest/gtest.h>

#include "buildutils/template_rules.h"
#include "rules_fixture.h"
#include "scoped_env.h"
#include "yaml/paths.h"

namespace {

using buildtest::Failure;
using buildtest::Load;
using buildtest::ThrowingPolicy;

buildutils::RulesContext Dev() {
  buildutils::RulesContext ctx;
  ctx.StackName = "shop#api";
  ctx.EnvironmentName = "dev";
  ctx.EnvironmentID = 42;
  ctx.DeploymentID = 9007199254740993;  // beyond a double's exact integers
  ctx.StartTime = "2021-01-01T00:00:00.5Z";
  ctx.Region = "us-east-1";
  return ctx;
}

// The Default that one parameter ends with ("<none>" when it has none).
std::string DefaultAfter(const std::string& name, const std::string& type, const std::string& defaultYaml,
                         const buildutils::RulesContext& ctx,
                         const buildutils::RulesPolicy& policy = ThrowingPolicy()) {
  std::string text = "Parameters:\n  " + name + ":\n    Type: " + type + "\n";
  if (!defaultYaml.empty()) text += "    Default: " + defaultYaml + "\n";
  yaml::Document doc = Load(text);
  buildutils::updateSamParameters(doc, ctx, policy);
  auto value = yaml::Get(doc, "$.Parameters." + name + ".Default");
  if (!value.ok()) return "<none>";
  return value->IsString() ? std::string(value->AsString()) : "<" + value->String() + ">";
}

TEST(TagEscape, ReplacesForbiddenCharactersAndFoldsWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"dev", "dev"},
      {"feature/x#1", "feature/x 1"},
      {"feature/login#2", "feature/login 2"},
      {"a  b", "a b"},
      {"a#\tb", "a b"},
      {" lead trail\n", " lead trail "},
      {"a\vb", "a b"},             // vertical tab is no white space here, but forbidden
      {"caf\xc3\xa9", "caf "},     // one space for the whole character
      {"k=v+1_2.3:4/5-6", "k=v+1_2.3:4/5-6"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildutils::tagEscape(c.in), c.out) << c.in;
}

// The Parameter Store paths and the well-known names, as table rows.
TEST(ParameterDefaults, WorkedExamples) {
  const std::string ssm = "AWS::SSM::Parameter::Value<String>";
  struct Case {
    bool oldStyle;
    std::string name, type, before, after;
  } cases[] = {
      {true, "DbUrl", ssm, "/<EnvironmentName>/db/url", "/Corbelix/Environments/42/Config/db/url"},
      {true, "DbUrl", ssm, "/Corbelix/Environments/<CorbelixEnvId>/Config/db/url",
       "/Corbelix/Environments/42/Config/db/url"},
      {false, "DbUrl", ssm, "/Corbelix/Environments/<CorbelixEnvId>/Config/db/url", "/dev/db/url"},
      {false, "DbUrl", ssm, "/<EnvironmentName>/db/url", "/dev/db/url"},
      {true, "DbUrl", "String", "/<EnvironmentName>/db/url", "/<EnvironmentName>/db/url"},
      {false, "DbUrl", "String", "/<EnvironmentName>/db/url", "/<EnvironmentName>/db/url"},
      {false, "DbUrl", ssm, "\"\"", ""},
      {true, "Ids", "AWS::SSM::Parameter::Value<List<String>>", "/x/<CorbelixEnvId>/<EnvironmentName>",
       "/x/42/dev"},
      {false, "StackTagName", "String", "anything", "shop api"},
      {false, "CorbelixStackTagName", "String", "", "shop api"},
      {false, "stacktagname", "String", "kept", "kept"},
      {false, "EnvironmentTagName", "String", "", "dev"},
      {false, "CorbelixEnvironmentAPIGatewayStageName", "String", "", "dev"},
      {false, "DeploymentNamespace", "String", "", "9007199254740993"},
      {false, "CorbelixDeploymentNamespace", "Number", "\"1\"", "9007199254740993"},
      {false, "DeploymentTimestamp", "String", "", "1609459200500"},
      {false, "CorbelixDeploymentTimestamp", "String", "", "1609459200500"},
      // Numbers and truth values are defaults too, left as written.
      {false, "Memory", "Number", "128", "<128>"},
      {false, "Ratio", "Number", "0.5", "<0.5>"},
      {false, "Verbose", "String", "true", "<true>"},
      {false, "Count", ssm, "5", "<5>"},
      {false, "DeploymentNamespace", "Number", "3", "9007199254740993"},
      // A well-known name wins over the Parameter Store rewriting.
      {false, "EnvironmentTagName", ssm, "/<EnvironmentName>/x", "dev"},
  };
  for (const auto& c : cases) {
    buildutils::RulesContext ctx = Dev();
    ctx.UseParamPrefix = c.oldStyle;
    EXPECT_EQ(DefaultAfter(c.name, c.type, c.before, ctx), c.after) << c.name << " " << c.before;
  }
}

TEST(ParameterDefaults, TagAndStageNamesOfAnEphemeralDeployment) {
  buildutils::RulesContext ctx = Dev();
  ctx.EnvironmentName = "feature/login#2";
  EXPECT_EQ(DefaultAfter("EnvironmentTagName", "String", "", ctx), "feature/login 2");
  EXPECT_EQ(DefaultAfter("EnvironmentAPIGatewayStageName", "String", "", ctx), "feature_login_2");

  ctx = Dev();
  ctx.EphemeralID = "pr-17";
  EXPECT_EQ(DefaultAfter("EnvironmentTagName", "String", "", ctx), "pr-17");
  EXPECT_EQ(DefaultAfter("EnvironmentAPIGatewayStageName", "String", "", ctx), "pr_17");
  // Parameter Store paths keep the environment's own name.
  EXPECT_EQ(DefaultAfter("Db", "AWS::SSM::Parameter::Value<String>", "/<EnvironmentName>/x", ctx), "/dev/x");
}

TEST(ParameterDefaults, SourceRevisionAndLocationFromTheEnvironment) {
  struct Case {
    std::optional<std::string> gitRef, codecommit, bucket, key;
    std::string version, location;
  } cases[] = {
      {"refs/heads/main", "https://git-codecommit/repo", "b", "k", "refs/heads/main", "https://git-codecommit/repo"},
      {std::nullopt, std::nullopt, "assets", "src/1.zip", "", "s3://assets/src/1.zip"},
      {std::nullopt, std::nullopt, "assets", std::nullopt, "", "s3://assets/"},
      // Nothing known of the source: the template's own default stays.
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "keep-me"},
      {std::nullopt, "", std::nullopt, "k", "", "keep-me"},
      {std::nullopt, "", "assets", "k", "", "s3://assets/k"},
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env;
    env.Set("GIT_REF", c.gitRef);
    env.Set("CODECOMMIT_URL", c.codecommit);
    env.Set("S3_BUCKET", c.bucket);
    env.Set("S3_KEY", c.key);
    EXPECT_EQ(DefaultAfter("SourceVersion", "String", "old", Dev()), c.version);
    EXPECT_EQ(DefaultAfter("SourceLocation", "String", "keep-me", Dev()), c.location)
        << c.codecommit.value_or("-") << " " << c.bucket.value_or("-");
  }
}

TEST(ParameterDefaults, Failures) {
  struct Case {
    std::string text, message;
    std::optional<std::string> err;
  } cases[] = {
      {"Parameters: [a]\n", "Failed to fetch 'Parameters'", "key 'Parameters' is not a map from string"},
      {"Parameters:\n  A: text\n", "Parameter 'A' is not a map from string", std::nullopt},
      {"Parameters:\n  M:\n    Type: String\n    Default: {a: 1}\n", "The default of parameter 'M' is not a string",
       std::nullopt},
      {"Parameters:\n  L:\n    Type: String\n    Default: [a]\n", "The default of parameter 'L' is not a string",
       std::nullopt},
      // No map to hold the default of a well-known name.
      {"Parameters:\n  StackTagName:\n", "Parameter 'StackTagName' is not a map from string", std::nullopt},
  };
  for (const auto& c : cases) {
    yaml::Document doc = Load(c.text);
    auto failure = Failure([&] { buildutils::updateSamParameters(doc, Dev(), ThrowingPolicy()); });
    ASSERT_TRUE(failure) << c.text;
    EXPECT_EQ(failure->message, c.message);
    EXPECT_EQ(failure->err, c.err) << c.text;
  }

  buildutils::RulesContext ctx = Dev();
  ctx.StartTime = "2021-01-01 00:00:00";
  yaml::Document doc = Load("Parameters:\n  DeploymentTimestamp:\n    Type: String\n");
  auto failure = Failure([&] { buildutils::updateSamParameters(doc, ctx, ThrowingPolicy()); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Failed to parse deployment timestamp '2021-01-01 00:00:00'");
  EXPECT_TRUE(failure->err);

  // Without Parameters, and with an empty body of another name, nothing happens.
  for (const char* text : {"Resources: {}\n", "Parameters:\n  Other:\n"}) {
    yaml::Document d = Load(text);
    std::string before = buildtest::Dump(d);
    EXPECT_FALSE(Failure([&] { buildutils::updateSamParameters(d, Dev(), ThrowingPolicy()); }));
    EXPECT_EQ(buildtest::Dump(d), before);
  }
}

TEST(ParameterDefaults, TimestampsAreMillisecondsCutTowardsZero) {
  struct Case {
    std::string start, millis;
  } cases[] = {
      {"2021-01-01T00:00:00.5Z", "1609459200500"},
      {"2021-01-01T01:00:00.9999+01:00", "1609459200999"},
      {"1970-01-01T00:00:00Z", "0"},
      {"1969-12-31T23:59:59.9995Z", "0"},
      {"1969-12-31T23:59:59.5Z", "-500"},
  };
  for (const auto& c : cases) {
    auto got = buildutils::deploymentTimestamp(c.start);
    ASSERT_TRUE(got.ok()) << c.start;
    EXPECT_EQ(*got, c.millis) << c.start;
  }
  EXPECT_FALSE(buildutils::deploymentTimestamp("2021-01-01T00:00:00").ok());  // a zone is required
}

TEST(AmazonLinux2Image, GreatestNameWithoutThe2017Images) {
  auto img = [](std::string id, std::string name) {
    aws::Image i;
    i.ImageId = std::move(id);
    i.Name = std::move(name);
    return i;
  };
  auto newest = buildutils::newestAmazonLinux2Image({img("ami-1", "amzn2-ami-hvm-2.0.20210421.0-x86_64-gp2"),
                                                     img("ami-2", "amzn2-ami-hvm-2017.12.0.20180115-x86_64-gp2"),
                                                     img("ami-3", "amzn2-ami-hvm-2.0.20200304.0-x86_64-gp2"),
                                                     img("ami-4", "amzn2-ami-hvm-2.0.20210421.0-x86_64-gp2")});
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->ImageId, "ami-1");  // of equal names, the first
  EXPECT_FALSE(buildutils::newestAmazonLinux2Image({img("ami-2", "amzn2-ami-hvm-2017.12.0.20180115-x86_64-gp2")}));
  EXPECT_FALSE(buildutils::newestAmazonLinux2Image({}));
}

}  // namespace
