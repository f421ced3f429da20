#include "aws/ec2.h"

#include "aws/query_protocol.h"

namespace aws {

ServiceInfo Ec2Service() { return {"EC2", "ec2", "ec2", false}; }

platform::Result<DescribeVpcsOutput> EC2::DescribeVpcs(const DescribeVpcsInput& input) {
  QueryParams params;
  for (size_t i = 0; i < input.VpcIds.size(); ++i) params.emplace_back("VpcId." + std::to_string(i + 1), input.VpcIds[i]);
  for (size_t i = 0; i < input.Filters.size(); ++i) {
    std::string p = "Filter." + std::to_string(i + 1);
    params.emplace_back(p + ".Name", input.Filters[i].Name);
    for (size_t j = 0; j < input.Filters[i].Values.size(); ++j)
      params.emplace_back(p + ".Value." + std::to_string(j + 1), input.Filters[i].Values[j]);
  }
  auto reply = Ec2Call(client_, "DescribeVpcs", "2016-11-15", params);
  if (!reply) return reply.error();
  DescribeVpcsOutput out;
  for (pugi::xml_node item : reply->result.child("vpcSet").children("item")) {
    Vpc v;
    v.VpcId = ChildText(item, "vpcId");
    v.CidrBlock = ChildText(item, "cidrBlock");
    v.State = ChildText(item, "state");
    v.OwnerId = ChildText(item, "ownerId");
    v.IsDefault = ChildText(item, "isDefault") == "true";
    out.Vpcs.push_back(std::move(v));
  }
  out.NextToken = ChildText(reply->result, "nextToken");
  return out;
}

}  // namespace aws
