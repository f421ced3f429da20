// AWS Secrets Manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "aws/client.h"
#include "aws/services.h"

namespace aws {

struct GetSecretValueInput {
  std::string SecretId;  // name or ARN
  std::string VersionId;
  std::string VersionStage;
};

// A secret holds a text or bytes; the one it does not hold is absent.
struct GetSecretValueOutput {
  std::string ARN;
  std::string Name;
  std::string VersionId;
  std::optional<std::string> SecretString;
  std::optional<std::string> SecretBinary;  // decoded bytes
  std::vector<std::string> VersionStages;
};

class SecretsManager {
 public:
  explicit SecretsManager(const Session& session) : client_(session, SecretsManagerService()) {}
  virtual ~SecretsManager() = default;
  virtual platform::Result<GetSecretValueOutput> GetSecretValue(const GetSecretValueInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
