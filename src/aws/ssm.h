// AWS Systems Manager.
#pragma once

#include <string>

#include "aws/client.h"

namespace aws {

ServiceInfo SsmService();

struct GetParameterInput {
  std::string Name;
  bool WithDecryption = false;
};

struct Parameter {
  std::string Name;
  std::string Type;
  std::string Value;
  std::string ARN;
  long long Version = 0;
};

struct GetParameterOutput {
  Parameter parameter;
};

class SSM {
 public:
  explicit SSM(const Session& session) : client_(session, SsmService()) {}
  virtual ~SSM() = default;
  virtual platform::Result<GetParameterOutput> GetParameter(const GetParameterInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
