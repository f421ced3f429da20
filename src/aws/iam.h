// AWS Identity and Access Management.
#pragma once

#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

ServiceInfo IamService();

struct ListAccountAliasesOutput {
  std::vector<std::string> AccountAliases;
  bool IsTruncated = false;
  std::string Marker;
};

struct Role {
  std::string RoleName;
  std::string RoleId;
  std::string Arn;
  std::string Path;
  std::string Description;
  std::string CreateDate;
  // The trust policy as IAM returns it: URL-encoded JSON.
  std::string AssumeRolePolicyDocument;
  int MaxSessionDuration = 0;
};

struct GetRoleInput {
  std::string RoleName;
};

struct GetRoleOutput {
  aws::Role Role;
};

struct UpdateAssumeRolePolicyInput {
  std::string RoleName;
  std::string PolicyDocument;  // JSON
};

class IAM {
 public:
  explicit IAM(const Session& session) : client_(session, IamService()) {}
  virtual ~IAM() = default;
  virtual platform::Result<ListAccountAliasesOutput> ListAccountAliases();
  virtual platform::Result<GetRoleOutput> GetRole(const GetRoleInput& input);
  virtual platform::Status UpdateAssumeRolePolicy(const UpdateAssumeRolePolicyInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
