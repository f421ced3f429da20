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

struct DescribeSubnetsInput {
  std::vector<std::string> SubnetIds;
  std::vector<Ec2Filter> Filters;
};

struct Subnet {
  std::string SubnetId;
  std::string VpcId;
  std::string CidrBlock;
  std::string AvailabilityZone;
  std::string State;
  std::string OwnerId;
  bool DefaultForAz = false;
};

struct DescribeSubnetsOutput {
  std::vector<Subnet> Subnets;
  std::string NextToken;
};

struct DescribeImagesInput {
  std::vector<std::string> ImageIds;
  std::vector<std::string> Owners;  // account IDs, "self", "amazon", ...
  std::vector<Ec2Filter> Filters;
};

struct Image {
  std::string ImageId;
  std::string Name;
  std::string OwnerId;
  std::string State;
  std::string Architecture;
  std::string CreationDate;
};

struct DescribeImagesOutput {
  std::vector<Image> Images;
  std::string NextToken;
};

class EC2 {
 public:
  explicit EC2(const Session& session) : client_(session, Ec2Service()) {}
  virtual ~EC2() = default;
  virtual platform::Result<DescribeVpcsOutput> DescribeVpcs(const DescribeVpcsInput& input);
  virtual platform::Result<DescribeSubnetsOutput> DescribeSubnets(const DescribeSubnetsInput& input);
  virtual platform::Result<DescribeImagesOutput> DescribeImages(const DescribeImagesInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
