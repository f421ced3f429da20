#include <gtest/gtest.h>

#include "buildutils/template_rules.h"
#include "rules_fixture.h"

namespace {

using buildtest::Dump;
using buildtest::Failure;
using buildtest::Load;
using buildtest::ThrowingPolicy;
using corbelixApi::Json;

corbelixApi::IntegrationLayersInfo Layers(const std::string& json) {
  corbelixApi::IntegrationLayersInfo layers;
  const Json parsed = Json::parse(json);
  for (const auto& [name, provider] : parsed.items())
    for (const auto& [key, value] : provider.items()) layers[name][key] = value;
  return layers;
}

const char* const acme = R"({"acme": {
  "token": "s3cr3t-token",
  "python": {"layerVersionArn": "arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7",
             "envVars": {"handler": "ACME_ORIGINAL_HANDLER", "token": "ACME_TOKEN", "enabled": "ACME_ENABLED",
                         "stack": ""},
             "handler": "acme_wrapper.handler",
             "permissions": [{"Statement": [{"Effect": "Allow", "Action": "acme:*", "Resource": "*"}]}]},
  "NodeJS": {"layerVersionArn": "arn:node", "envVars": {"stack": "ACME_STACK"}},
  "go": {"layerVersionArn": ""}}})";

struct Outcome {
  std::string doc;
  std::string out;
  bool image = false;
};

Outcome Apply(const std::string& in, const std::string& layersJson) {
  yaml::Document doc = Load(in);
  auto layers = Layers(layersJson);
  Outcome o;
  testing::internal::CaptureStdout();
  auto failure = Failure([&] { o.image = buildutils::addIntegrations(doc, &layers, ThrowingPolicy()); });
  o.out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failure) << (failure ? failure->message : "");
  o.doc = Dump(doc);
  return o;
}

TEST(Integrations, WorkedExample) {
  Outcome o = Apply(R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties: {Runtime: python3.8, Handler: app.handler}
)",
                    acme);
  EXPECT_EQ(o.doc, Dump(Load(R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: python3.8
      Handler: acme_wrapper.handler
      Layers: [arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7]
      Environment:
        Variables: {ACME_ORIGINAL_HANDLER: app.handler, ACME_TOKEN: s3cr3t-token, ACME_ENABLED: "true"}
      Policies: [{Statement: [{Effect: Allow, Action: "acme:*", Resource: "*"}]}]
)")));
  EXPECT_EQ(o.out,
            "Adding acme integration layer to Fn\n"
            "Adding layer arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7\n"
            "Setting environment variable 'ACME_ORIGINAL_HANDLER' to 'app.handler'\n"
            "Setting environment variable 'ACME_ENABLED' to 'true'\n"
            "Setting Handler property to acme_wrapper.handler\n");
  EXPECT_EQ(o.out.find("s3cr3t"), std::string::npos);
  EXPECT_FALSE(o.image);
}

TEST(Integrations, GoldenTemplates) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"runtime matched by the lower-cased key, existing layers and variables kept",
       R"(Resources:
  A:
    Type: AWS::Serverless::Function
    Properties: {Runtime: nodejs14.x, Layers: [arn:own], Environment: {Variables: {KEEP: "1"}}, Policies: AWSLambdaBasicExecutionRole}
)",
       R"(Resources:
  A:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: nodejs14.x
      Layers: [arn:own, arn:node]
      Environment: {Variables: {KEEP: "1", ACME_STACK: {Ref: AWS::StackName}}}
      Policies: AWSLambdaBasicExecutionRole
)"},
      {"runtime not lower-cased, Lambda functions and empty layer ARNs left alone",
       R"(Globals:
  Function: {Runtime: python3.9}
Resources:
  Upper: {Type: AWS::Serverless::Function, Properties: {Runtime: NodeJS14.x}}
  Plain: {Type: AWS::Lambda::Function, Properties: {Runtime: python3.8}}
  Go: {Type: AWS::Serverless::Function, Properties: {Runtime: go1.x, Handler: main}}
)",
       R"(Globals:
  Function: {Runtime: python3.9}
Resources:
  Upper: {Type: AWS::Serverless::Function, Properties: {Runtime: NodeJS14.x}}
  Plain: {Type: AWS::Lambda::Function, Properties: {Runtime: python3.8}}
  Go: {Type: AWS::Serverless::Function, Properties: {Runtime: go1.x, Handler: main}}
)"},
      // sam gives a function the Globals' runtime and handler it does not set.
      {"runtime and handler from Globals",
       R"(Globals:
  Function: {Runtime: python3.9, Handler: g.handler}
Resources:
  Own: {Type: AWS::Serverless::Function, Properties: {Handler: h}}
  Inherits: {Type: AWS::Serverless::Function, Properties: {}}
)",
       R"(Globals:
  Function: {Runtime: python3.9, Handler: g.handler}
Resources:
  Own:
    Type: AWS::Serverless::Function
    Properties:
      Handler: acme_wrapper.handler
      Layers: [arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7]
      Environment:
        Variables: {ACME_ORIGINAL_HANDLER: h, ACME_TOKEN: s3cr3t-token, ACME_ENABLED: "true"}
      Policies: [{Statement: [{Effect: Allow, Action: "acme:*", Resource: "*"}]}]
  Inherits:
    Type: AWS::Serverless::Function
    Properties:
      Layers: [arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7]
      Environment:
        Variables: {ACME_ORIGINAL_HANDLER: g.handler, ACME_TOKEN: s3cr3t-token, ACME_ENABLED: "true"}
      Handler: acme_wrapper.handler
      Policies: [{Statement: [{Effect: Allow, Action: "acme:*", Resource: "*"}]}]
)"},
      {"a single policy becomes the list's first entry; empty Environment becomes a map",
       R"(Resources:
  P:
    Type: AWS::Serverless::Function
    Properties: {Runtime: python3.8, Policies: AWSLambdaBasicExecutionRole, Environment: null}
)",
       R"(Resources:
  P:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: python3.8
      Handler: acme_wrapper.handler
      Layers: [arn:aws:lambda:us-east-1:123456789012:layer:acme-python:7]
      Environment:
        Variables: {ACME_ORIGINAL_HANDLER: "", ACME_TOKEN: s3cr3t-token, ACME_ENABLED: "true"}
      Policies:
        - AWSLambdaBasicExecutionRole
        - {Statement: [{Effect: Allow, Action: "acme:*", Resource: "*"}]}
)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Apply(c.in, acme).doc, Dump(Load(c.out))) << c.name;
}

TEST(Integrations, TwoProvidersStackTheirHandlers) {
  Outcome o = Apply("Resources:\n  F: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8, Handler: app.h}}\n",
                    R"({"a": {"python": {"layerVersionArn": "arn:a", "handler": "a.h", "envVars": {"handler": "A_H"}}},
                        "b": {"python3": {"layerVersionArn": "arn:b", "handler": "b.h", "envVars": {"handler": "B_H"}}}})");
  EXPECT_EQ(o.doc, Dump(Load(R"(Resources:
  F:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: python3.8
      Handler: b.h
      Layers: [arn:a, arn:b]
      Environment: {Variables: {A_H: app.h, B_H: a.h}}
)")));
}

TEST(Integrations, ImageFunctionsAreNoticedWithoutIntegrations) {
  const std::string in =
      "Resources:\n  Img: {Type: AWS::Serverless::Function, Properties: {ImageUri: repo:tag, PackageType: Image}}\n"
      "  Zip: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8}}\n";
  yaml::Document doc = Load(in);
  EXPECT_TRUE(buildutils::addIntegrations(doc, nullptr, ThrowingPolicy()));
  corbelixApi::IntegrationLayersInfo none;
  EXPECT_TRUE(buildutils::addIntegrations(doc, &none, ThrowingPolicy()));
  EXPECT_EQ(Dump(doc), Dump(Load(in)));
  yaml::Document zip = Load("Resources:\n  Zip: {Type: AWS::Serverless::Function, Properties: {ImageUri: null}}\n");
  EXPECT_FALSE(buildutils::addIntegrations(zip, nullptr, ThrowingPolicy()));
}

TEST(Integrations, Failures) {
  struct Case {
    std::string in, layers, message;
  } cases[] = {
      {"Resources: [a]\n", acme, "Failed to find 'Resources' in template"},
      {"Resources:\n  A:\n", acme, "Failed to get Type for 'A'"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: [x]}\n", acme, "No properties for function 'A'"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8, Layers: arn:x}}\n", acme,
       "Function A.Properties.Layers is not of expected type (array)\n"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function}\n", R"({"any": {"": {"layerVersionArn": "arn:x"}}})",
       "No properties for function 'A'"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8}}\n",
       R"({"acme": {"python": {"layerVersionArn": 7}}})", "Unexpected settings of integration 'acme' for runtime 'python'"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8}}\n",
       R"({"acme": {"python": {"layerVersionArn": "arn:x", "envVars": {"token": "T"}}}})",
       "Integration 'acme' has no token"},
      {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8, Environment: {Variables: [a]}}}\n",
       R"({"acme": {"python": {"layerVersionArn": "arn:x", "envVars": {"enabled": "E"}}}})",
       "Failed to set environment variables of function 'A'"},
  };
  for (const auto& c : cases) {
    yaml::Document doc = Load(c.in);
    auto layers = Layers(c.layers);
    testing::internal::CaptureStdout();
    auto failure = Failure([&] { buildutils::addIntegrations(doc, &layers, ThrowingPolicy()); });
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failure) << c.in;
    EXPECT_EQ(failure->message, c.message) << c.in;
  }
}

}  // namespace
