// AWS Security Token Service.
#pragma once

#include <optional>
#include <string>

#include "aws/client.h"
#include "aws/credentials.h"

namespace aws {

ServiceInfo StsService();

struct GetCallerIdentityOutput {
  std::string Account;
  std::string Arn;
  std::string UserId;
};

struct AssumeRoleInput {
  std::string RoleArn;
  std::string RoleSessionName;
  std::optional<int> DurationSeconds;
  std::string ExternalId;
  std::string SerialNumber;
  std::string TokenCode;
};

struct AssumeRoleOutput {
  Credentials credentials;
  std::string AssumedRoleArn;
  std::string AssumedRoleId;
};

// Operations are virtual so a replacement client can stand in.
class STS {
 public:
  explicit STS(const Session& session) : client_(session, StsService()) {}
  virtual ~STS() = default;
  virtual platform::Result<GetCallerIdentityOutput> GetCallerIdentity();
  virtual platform::Result<AssumeRoleOutput> AssumeRole(const AssumeRoleInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
