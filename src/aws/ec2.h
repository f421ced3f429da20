// Amazon Elastic Compute Cloud.
#pragma once

#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

ServiceInfo Ec2Service();

struct Ec2Filter {
  std::string Name;
  std::vector<std::string> Values;
};

struct DescribeVpcsInput {
  std::vector<std::string> VpcIds;
  std::vector<Ec2Filter> Filters;
};

struct Vpc {
  std::string VpcId;
  std::string CidrBlock;
  std::string State;
  std::string OwnerId;
  bool IsDefault = false;
};

struct DescribeVpcsOutput {
  std::vector<Vpc> Vpcs;
  std::string NextToken;
};

class EC2 {
 public:
  explicit EC2(const Session& session) : client_(session, Ec2Service()) {}
  virtual ~EC2() = default;
  virtual platform::Result<DescribeVpcsOutput> DescribeVpcs(const DescribeVpcsInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
