// The contents replies of a CDK-style stack "cdk": a plain Lambda function
// at the top, a nested CloudFormation stack Inner holding Worker and a
// nested stack Deep of its own holding DeepFn, and a nested application
// ProdOnly whose Condition was false, so it was never created (no physical
// resource). Each nested reply is chosen by the nestedArn of the request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace nestedcfn {

inline const char* kTop = R"(Conditions:
  IsProd: !Equals [!Ref Stage, prod]
Resources:
  TopFn:
    Type: AWS::Lambda::Function
  Inner:
    Type: AWS::CloudFormation::Stack
    Properties:
      TemplateURL: https://s3.amazonaws.com/b/inner.json
  ProdOnly:
    Type: AWS::Serverless::Application
    Condition: IsProd
    Properties:
      Location: prod/template.yaml
)";

inline const char* kInner = R"(Resources:
  Worker:
    Type: AWS::Lambda::Function
  Deep:
    Type: AWS::CloudFormation::Stack
    Properties:
      TemplateURL: https://s3.amazonaws.com/b/deep.json
)";

inline const char* kDeep = R"(Resources:
  DeepFn:
    Type: AWS::Serverless::Function
)";

inline std::string stackArn(const std::string& region, const std::string& account, const std::string& name) {
  return "arn:aws:cloudformation:" + region + ":" + account + ":stack/" + name + "/1";
}

// Serves every contents request of the stack's deployment at path.
inline void serve(testsupport::FakeService& service, const std::string& path, const std::string& region,
                  const std::string& account) {
  using nlohmann::json;
  service.On("GET", path, [region, account](const testsupport::FakeRequest& r) {
    json reply = {{"format", "SAM"}, {"awsAccountId", account}, {"region", region}};
    if (r.query.find("cdk-Deep") != std::string::npos) {
      reply["stack"] = kDeep;
      reply["resources"] = {{"DeepFn", {{"physicalId", "cdk-Deep-DeepFn"}}}};
      reply["nested"] = {{"Deep", {{"stack", kDeep}}}};
    } else if (r.query.find("cdk-Inner") != std::string::npos) {
      reply["stack"] = kInner;
      reply["resources"] = {{"Worker", {{"physicalId", "cdk-Inner-Worker"}}},
                            {"Deep", {{"physicalId", stackArn(region, account, "cdk-Deep")}}}};
      reply["nested"] = {{"Inner", {{"stack", kInner}}}};
    } else {
      reply["stack"] = kTop;
      reply["resources"] = {{"TopFn", {{"physicalId", "cdk-TopFn"}}},
                            {"Inner", {{"physicalId", stackArn(region, account, "cdk-Inner")}}}};
    }
    return testsupport::FakeReply::Json(reply.dump());
  });
}

}  // namespace nestedcfn
