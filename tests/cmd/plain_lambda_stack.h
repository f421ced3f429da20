// The contents reply of a CloudFormation stack (as CDK writes them) whose
// one function is a plain Lambda function, deployed in us-west-2.
#pragma once

#include <nlohmann/json.hpp>

namespace plainlambda {

inline nlohmann::json contents() {
  const char* stack = R"(Resources:
  HandlerFn1A2B3C4D:
    Type: AWS::Lambda::Function
  HandlerRole:
    Type: AWS::IAM::Role
)";
  return {{"format", "SAM"},
          {"awsAccountId", "123456789012"},
          {"region", "us-west-2"},
          {"stack", stack},
          {"resources",
           {{"HandlerFn1A2B3C4D", {{"physicalId", "cfn-HandlerFn1A2B3C4D-x1"}}},
            {"HandlerRole", {{"physicalId", "cfn-HandlerRole-x2"}}}}}};
}

}  // namespace plainlambda
