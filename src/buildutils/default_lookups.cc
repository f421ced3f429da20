// The region's default network and the newest Amazon Linux 2 image, for
// the parameters that ask for them.
#include "aws/ec2.h"
#include "buildutils/rules_internal.h"
#include "buildutils/template_rules.h"

namespace buildutils {

using rules::fail;

std::pair<std::string, std::string> getDefaultVPC(const RulesContext&, const RulesPolicy& policy) {
  aws::EC2 ec2(policy.lookupSession());
  aws::DescribeVpcsInput vpcsInput;
  vpcsInput.Filters = {{"isDefault", {"true"}}};
  auto vpcs = ec2.DescribeVpcs(vpcsInput);
  if (!vpcs) fail(policy, "Failed to get default VPC ID", vpcs.error().message);
  if (vpcs->Vpcs.empty()) fail(policy, "Error: no default VPC for parameter\n");
  std::string vpcId = vpcs->Vpcs.front().VpcId;

  aws::DescribeSubnetsInput subnetsInput;
  subnetsInput.Filters = {{"vpc-id", {vpcId}}, {"defaultForAz", {"true"}}};
  auto subnets = ec2.DescribeSubnets(subnetsInput);
  if (!subnets) fail(policy, "Failed to get default Subnet ID", subnets.error().message);
  std::string ids;
  for (const auto& s : subnets->Subnets) {
    if (!ids.empty()) ids += ",";
    ids += s.SubnetId;
  }
  return {vpcId, ids};
}

std::optional<aws::Image> newestAmazonLinux2Image(const std::vector<aws::Image>& images) {
  std::optional<aws::Image> kept;
  for (const auto& image : images) {
    if (re2::RE2::PartialMatch(image.Name, *oldLinuxImage)) continue;
    if (!kept || image.Name > kept->Name) kept = image;
  }
  return kept;
}

std::string getAmazonLinux2Image(const RulesContext& ctx, const RulesPolicy& policy) {
  aws::EC2 ec2(policy.lookupSession().WithRegion(ctx.Region));
  aws::DescribeImagesInput input;
  input.Owners = {"amazon"};
  input.Filters = {{"name", {"amzn2-ami-hvm-*-x86_64-gp2"}}};
  auto images = ec2.DescribeImages(input);
  if (!images) fail(policy, "Failed to get default Amazon Linux Images", images.error().message);
  auto newest = newestAmazonLinux2Image(images->Images);
  if (!newest) fail(policy, platform::Sprintf("No Amazon Linux 2 image found in region '%s'", ctx.Region));
  return newest->ImageId;
}

}  // namespace buildutils
