// AWS Lambda.
#pragma once

#include <map>
#include <string>

#include "aws/client.h"

namespace aws {

ServiceInfo LambdaService();

struct GetFunctionConfigurationInput {
  std::string FunctionName;
  std::string Qualifier;
};

struct FunctionConfiguration {
  std::string FunctionName;
  std::string FunctionArn;
  std::string Runtime;
  std::string Role;
  std::string Handler;
  std::string Version;
  std::string State;
  int Timeout = 0;
  int MemorySize = 0;
  std::map<std::string, std::string> EnvironmentVariables;
};

class Lambda {
 public:
  explicit Lambda(const Session& session) : client_(session, LambdaService()) {}
  virtual ~Lambda() = default;
  virtual platform::Result<FunctionConfiguration> GetFunctionConfiguration(const GetFunctionConfigurationInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
