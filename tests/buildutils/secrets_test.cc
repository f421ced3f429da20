#include <gtest/gtest.h>

#include "buildutils/template_rules.h"
#include "rules_fixture.h"

namespace {

using buildtest::Dump;
using buildtest::Failure;
using buildtest::Load;
using buildtest::ThrowingPolicy;

const char* const ephemeralIn = R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Environment:
        Variables:
          SECRETS_NAMESPACE: {Fn::Sub: "/${EnvironmentTagName}/"}
          OTHER: {Fn::Sub: "/${EnvironmentTagName}/"}
      Policies:
        - Statement:
            - Resource: {Fn::Sub: "arn:aws:ssm:*:*:parameter/${EnvironmentTagName}/*"}
            - Resource: [{Fn::Sub: ["arn:/${EnvironmentTagName}/${X}", {X: y}]}]
  Plain:
    Type: AWS::Lambda::Function
    Properties:
      Environment: {Variables: {SECRETS_NAMESPACE: "/${EnvironmentTagName}/"}}
  Role:
    Type: AWS::IAM::Role
    Properties:
      Policies: [{PolicyDocument: {Fn::Sub: "/${EnvironmentTagName}/a"}}]
  Task:
    Type: AWS::ECS::TaskDefinition
    Properties:
      ContainerDefinitions:
        - Environment:
            - {Name: SECRETS_NAMESPACE, Value: "/${EnvironmentTagName}/"}
            - {Name: OTHER, Value: "/${EnvironmentTagName}/"}
        - text
  Secret:
    Type: AWS::SecretsManager::Secret
    Properties:
      Name: {Fn::Sub: "/${EnvironmentTagName}/db-password"}
  Untouched:
    Type: AWS::S3::Bucket
    Properties: {BucketName: {Fn::Sub: "/${EnvironmentTagName}/"}}
)";

const char* const ephemeralOut = R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Environment:
        Variables:
          SECRETS_NAMESPACE: {Fn::Sub: "/dev/"}
          OTHER: {Fn::Sub: "/${EnvironmentTagName}/"}
      Policies:
        - Statement:
            - Resource: {Fn::Sub: "arn:aws:ssm:*:*:parameter/dev/*"}
            - Resource: [{Fn::Sub: ["arn:/dev/${X}", {X: y}]}]
  Plain:
    Type: AWS::Lambda::Function
    Properties:
      Environment: {Variables: {SECRETS_NAMESPACE: "/${EnvironmentTagName}/"}}
  Role:
    Type: AWS::IAM::Role
    Properties:
      Policies: [{PolicyDocument: {Fn::Sub: "/dev/a"}}]
  Task:
    Type: AWS::ECS::TaskDefinition
    Properties:
      ContainerDefinitions:
        - Environment:
            - {Name: SECRETS_NAMESPACE, Value: "/dev/"}
            - {Name: OTHER, Value: "/${EnvironmentTagName}/"}
        - text
  Secret:
    Type: AWS::SecretsManager::Secret
    Properties:
      Name: {Fn::Sub: "/dev/${EnvironmentTagName}/db-password"}
  Untouched:
    Type: AWS::S3::Bucket
    Properties: {BucketName: {Fn::Sub: "/${EnvironmentTagName}/"}}
)";

buildutils::RulesContext Ephemeral(std::string id) {
  buildutils::RulesContext ctx;
  ctx.EnvironmentName = "dev";
  ctx.EphemeralID = std::move(id);
  return ctx;
}

TEST(SecretsNamespaces, EphemeralDeploymentPointsBackAtTheEnvironment) {
  yaml::Document doc = Load(ephemeralIn);
  ASSERT_FALSE(Failure([&] { buildutils::updateSamSecrets(doc, Ephemeral("pr-17"), ThrowingPolicy()); }));
  EXPECT_EQ(Dump(doc), Dump(Load(ephemeralOut)));

  // No ephemeral ID: every placeholder stays.
  yaml::Document normal = Load(ephemeralIn);
  buildutils::updateSamSecrets(normal, Ephemeral(""), ThrowingPolicy());
  EXPECT_EQ(Dump(normal), Dump(Load(ephemeralIn)));
}

TEST(SecretsNamespaces, TheEnvironmentsTagTextNamesTheNamespace) {
  yaml::Document doc = Load("Resources:\n  S: {Type: AWS::SecretsManager::Secret, Properties: {Name: {Fn::Sub: "
                            "\"/${EnvironmentTagName}/x\"}}}\n");
  buildutils::RulesContext ctx = Ephemeral("pr-17");
  ctx.EnvironmentName = "feature#1";
  buildutils::updateSamSecrets(doc, ctx, ThrowingPolicy());
  EXPECT_EQ(Dump(doc), Dump(Load("Resources:\n  S: {Type: AWS::SecretsManager::Secret, Properties: {Name: {Fn::Sub: "
                                 "\"/feature 1/${EnvironmentTagName}/x\"}}}\n")));
}

// sam gives every function the Globals' variables it does not set itself.
TEST(SecretsNamespaces, GlobalsVariablesInBothPipelines) {
  const std::string in = "Globals:\n  Function:\n    Environment:\n      Variables:\n"
                         "        SECRETS_NAMESPACE: {Fn::Sub: \"/${EnvironmentTagName}/\"}\nResources: {}\n";
  const std::string out = "Globals:\n  Function:\n    Environment:\n      Variables:\n"
                          "        SECRETS_NAMESPACE: {Fn::Sub: /dev/}\nResources: {}\n";
  for (bool strict : {false, true}) {
    buildutils::RulesPolicy policy = ThrowingPolicy();
    policy.strictSecretsNamespace = strict;
    yaml::Document doc = Load(in);
    ASSERT_FALSE(Failure([&] { buildutils::updateSamSecrets(doc, Ephemeral("pr-17"), policy); })) << strict;
    EXPECT_EQ(Dump(doc), Dump(Load(out))) << strict;
  }
}

TEST(SecretsNamespaces, StrictNamespaceVariablesOfTheSecondPipeline) {
  buildutils::RulesPolicy strict = ThrowingPolicy();
  strict.strictSecretsNamespace = true;
  struct Case {
    std::string in, out, message;
  } cases[] = {
      {"{Fn::Sub: \"/${EnvironmentTagName}/\"}", "{Fn::Sub: \"/dev/\"}", ""},
      {"{Fn::Sub: \"/${EnvironmentTagName}/x\"}", "{Fn::Sub: \"/${EnvironmentTagName}/x\"}", ""},
      {"{Fn::Sub: [\"/${EnvironmentTagName}/\", {}]}", "{Fn::Sub: [\"/${EnvironmentTagName}/\", {}]}", ""},
      {"/dev/", "", "Failed to get Fn::Sub of SECRETS_NAMESPACE"},
  };
  for (const auto& c : cases) {
    auto fn = [](const std::string& v) {
      return "Resources:\n  F:\n    Type: AWS::Serverless::Function\n    Properties:\n      Environment:\n"
             "        Variables:\n          SECRETS_NAMESPACE: " + v + "\n";
    };
    yaml::Document doc = Load(fn(c.in));
    auto failure = Failure([&] { buildutils::updateSamSecrets(doc, Ephemeral("pr-17"), strict); });
    if (!c.message.empty()) {
      ASSERT_TRUE(failure) << c.in;
      EXPECT_EQ(failure->message, c.message);
      continue;
    }
    ASSERT_FALSE(failure) << c.in;
    EXPECT_EQ(Dump(doc), Dump(Load(fn(c.out)))) << c.in;
  }
}

TEST(SecretsNamespaces, Failures) {
  for (auto [in, message] : {std::pair<std::string, std::string>{"Resources: [a]\n", "Failed to find resources in template"},
                             {"Resources:\n  A:\n", "Failed to get Type for 'A'"},
                             {"Resources:\n  A: text\n", "Failed to get Type for 'A'"}}) {
    yaml::Document doc = Load(in);
    auto failure = Failure([&] { buildutils::updateSamSecrets(doc, Ephemeral("pr-17"), ThrowingPolicy()); });
    ASSERT_TRUE(failure) << in;
    EXPECT_EQ(failure->message, message);
    EXPECT_TRUE(failure->err);
  }
}

TEST(SubstituteInValues, TextsInsideContainersOnly) {
  yaml::Document doc = Load("a: x-OLD-OLD\nb: [OLD, {c: OLD}, 1]\nd: 5\n");
  buildutils::substituteInValues(doc, "OLD", "new");
  EXPECT_EQ(Dump(doc), Dump(Load("a: x-new-new\nb: [new, {c: new}, 1]\nd: 5\n")));
  yaml::Document text("OLD");
  buildutils::substituteInValues(text, "OLD", "new");
  EXPECT_EQ(text.AsString(), "OLD");
}

}  // namespace
