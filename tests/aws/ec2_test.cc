/*
 * Runs the EC2 client's VPC, subnet and image lookups against the moto fixture. The VPC id found
 * first feeds the subnet filter, and one image request is reused with a different owner to get an
 * empty answer. The last steps cover an unknown image id and calls with a session that the fixture
 * supplies.
 */
#include <gtest/gtest.h>

#include "aws/ec2.h"
#include "moto_fixture.h"

namespace {

// The lookups the template defaults make: the default VPC, its default
// subnets, and Amazon's Linux 2 images.
TEST_F(MotoTest, Ec2DescribeSubnetsAndImagesWithFilters) {
  aws::EC2 ec2(Good());
  auto vpcs = ec2.DescribeVpcs({{}, {{"isDefault", {"true"}}}});
  ASSERT_TRUE(vpcs.ok()) << vpcs.error().message;
  ASSERT_EQ(vpcs->Vpcs.size(), 1u);
  const std::string vpcId = vpcs->Vpcs[0].VpcId;

  // A subnet has to satisfy both filters; the list inside each one holds the accepted values.
  auto subnets = ec2.DescribeSubnets({{}, {{"vpc-id", {vpcId}}, {"defaultForAz", {"true"}}}});
  ASSERT_TRUE(subnets.ok()) << subnets.error().message;
  ASSERT_FALSE(subnets->Subnets.empty());
  for (const auto& s : subnets->Subnets) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(s.SubnetId.rfind("subnet-", 0), 0u) << s.SubnetId;
    EXPECT_EQ(s.VpcId, vpcId);
    EXPECT_TRUE(s.DefaultForAz);
    EXPECT_FALSE(s.AvailabilityZone.empty());
  }
  // A filter that matches nothing gives an empty list and no error, whereas an unknown image id
  // further down is refused.
  auto none = ec2.DescribeSubnets({{}, {{"vpc-id", {"vpc-00000000"}}}});
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_TRUE(none->Subnets.empty());

  aws::DescribeImagesInput images;
  images.Owners = {"amazon"};
  images.Filters = {{"name", {"amzn2-ami-hvm-*-x86_64-gp2"}}};
  auto amis = ec2.DescribeImages(images);
  ASSERT_TRUE(amis.ok()) << amis.error().message;
  ASSERT_FALSE(amis->Images.empty());
  for (const auto& i : amis->Images) {
    EXPECT_EQ(i.ImageId.rfind("ami-", 0), 0u) << i.ImageId;
    EXPECT_EQ(i.Name.rfind("amzn2-ami-hvm-", 0), 0u) << i.Name;
    // The suffix is 11 characters long; a name shorter than that would make substr throw.
    EXPECT_EQ(i.Name.substr(i.Name.size() - 11), "-x86_64-gp2") << i.Name;
  }
  images.Owners = {"self"};
  auto own = ec2.DescribeImages(images);
  ASSERT_TRUE(own.ok()) << own.error().message;
  EXPECT_TRUE(own->Images.empty());

  auto bad = ec2.DescribeImages({{"ami-00000000"}, {}, {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "InvalidAMIID.NotFound") << bad.error().message;
  // The two codes are passed explicitly here, while the IAM tests call the same helper without
  // them.
  ExpectSigned([](const aws::Session& s) { return aws::EC2(s).DescribeSubnets({}); }, "AuthFailure", "AuthFailure");
  ExpectSigned([&](const aws::Session& s) { return aws::EC2(s).DescribeImages(images); }, "AuthFailure", "AuthFailure");
}

}  // namespace
