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

class IAM {
 public:
  explicit IAM(const Session& session) : client_(session, IamService()) {}
  virtual ~IAM() = default;
  virtual platform::Result<ListAccountAliasesOutput> ListAccountAliases();

 private:
  ServiceClient client_;
};

}  // namespace aws
