// The contents reply of a Serverless Framework service (two functions,
// hello-world and other, in us-west-2) whose functions and resources are
// written as the lists that sls merges item by item.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace slslists {

inline nlohmann::json contents(const std::string& env) {
  const char* service =
      "service: sls\n"
      "functions:\n"
      "  - hello-world:\n      handler: h.main\n"
      "  - other:\n      handler: o.main\n"
      "resources:\n"
      "  - Resources:\n      Queue:\n        Type: AWS::SQS::Queue\n"
      "  - ${file(more.yml)}\n";
  return {{"format", "serverless"},
          {"awsAccountId", "123456789012"},
          {"region", "us-west-2"},
          {"stack", service},
          {"resources",
           {{"HelloDashworldLambdaFunction", {{"physicalId", "sls-" + env + "-hello-world"}}},
            {"OtherLambdaFunction", {{"physicalId", "sls-" + env + "-other"}}}}}};
}

}  // namespace slslists
