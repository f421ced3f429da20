// AWS Lambda.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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
  std::string Description;
  std::string Runtime;
  std::string Role;
  std::string Handler;
  std::string Version;
  std::string State;
  std::string PackageType;  // "Zip", "Image"
  int Timeout = 0;
  int MemorySize = 0;
  std::map<std::string, std::string> EnvironmentVariables;
  std::vector<std::string> Layers;  // ARNs, in order
};

struct InvokeInput {
  std::string FunctionName;  // name or ARN
  std::string InvocationType;  // "RequestResponse" (the default), "Event", "DryRun"
  std::string LogType;         // "Tail" or empty
  std::string Qualifier;
  std::optional<std::string> Payload;  // bytes, sent unchanged
};

struct InvokeOutput {
  int StatusCode = 0;
  std::string FunctionError;    // "Unhandled" when the function failed
  std::string LogResult;        // base64 of the log's tail, with LogType "Tail"
  std::string ExecutedVersion;
  std::string Payload;          // bytes
};

class Lambda {
 public:
  explicit Lambda(const Session& session) : client_(session, LambdaService()) {}
  virtual ~Lambda() = default;
  virtual platform::Result<FunctionConfiguration> GetFunctionConfiguration(const GetFunctionConfigurationInput& input);
  virtual platform::Result<InvokeOutput> Invoke(const InvokeInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
