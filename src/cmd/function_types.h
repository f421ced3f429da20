// The template resource types that deploy a Lambda function: SAM's, plain
// CloudFormation's (CDK output among them) and the edge functions, which
// run in us-east-1.
#pragma once

#include <string_view>

namespace cmd {

inline bool isEdgeFunctionType(std::string_view type) { return type == "Custom::CorbelixEdgeFunction"; }

inline bool isFunctionType(std::string_view type) {
  return type == "AWS::Serverless::Function" || type == "AWS::Lambda::Function" || isEdgeFunctionType(type);
}

}  // namespace cmd
