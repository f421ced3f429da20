#include "utils/aws_regions.h"

#include <gtest/gtest.h>


namespace {

// The prompts offer the regions in this order.
TEST(AwsRegions, OrderAndTheRoleRegionsDerivedFromIt) {
  const std::vector<std::string> regions = {
      "us-east-1",      "us-east-2",      "us-west-1",    "us-west-2",    "ap-east-1",  "ap-south-1",
      "ap-northeast-1", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ca-central-1", "eu-central-1",
      "eu-west-1",      "eu-west-2",      "eu-west-3",    "eu-north-1",   "me-south-1", "sa-east-1"};
  EXPECT_EQ(utils::AwsRegions, regions);

  // The role stack's regions: without ap-east-1 and me-south-1, with
  // cn-north-1 after ca-central-1.
  std::vector<std::string> role;
  for (const auto& r : regions) {
    if (r == "ap-east-1" || r == "me-south-1") continue;
    role.push_back(r);
    if (r == "ca-central-1") role.push_back("cn-north-1");
  }
  EXPECT_EQ(utils::AwsRoleRegions, role);
  EXPECT_EQ(utils::AwsRoleRegions.size(), 17u);
}

}  // namespace
