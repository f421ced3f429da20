#include "aws/ec2.h"

#include "aws/query_protocol.h"

namespace aws {

namespace {

constexpr const char* version = "2016-11-15";

// The EC2 form of a list: Name.1, Name.2, ...
void addList(QueryParams& params, const std::string& name, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) params.emplace_back(name + "." + std::to_string(i + 1), values[i]);
}

void addFilters(QueryParams& params, const std::vector<Ec2Filter>& filters) {
  for (size_t i = 0; i < filters.size(); ++i) {
    std::string p = "Filter." + std::to_string(i + 1);
    params.emplace_back(p + ".Name", filters[i].Name);
    addList(params, p + ".Value", filters[i].Values);
  }
}

}  // namespace

ServiceInfo Ec2Service() { return {"EC2", "ec2", "ec2", false}; }

platform::Result<DescribeVpcsOutput> EC2::DescribeVpcs(const DescribeVpcsInput& input) {
  QueryParams params;
  addList(params, "VpcId", input.VpcIds);
  addFilters(params, input.Filters);
  auto reply = Ec2Call(client_, "DescribeVpcs", version, params);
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

platform::Result<DescribeSubnetsOutput> EC2::DescribeSubnets(const DescribeSubnetsInput& input) {
  QueryParams params;
  addList(params, "SubnetId", input.SubnetIds);
  addFilters(params, input.Filters);
  auto reply = Ec2Call(client_, "DescribeSubnets", version, params);
  if (!reply) return reply.error();
  DescribeSubnetsOutput out;
  for (pugi::xml_node item : reply->result.child("subnetSet").children("item")) {
    Subnet s;
    s.SubnetId = ChildText(item, "subnetId");
    s.VpcId = ChildText(item, "vpcId");
    s.CidrBlock = ChildText(item, "cidrBlock");
    s.AvailabilityZone = ChildText(item, "availabilityZone");
    s.State = ChildText(item, "state");
    s.OwnerId = ChildText(item, "ownerId");
    s.DefaultForAz = ChildText(item, "defaultForAz") == "true";
    out.Subnets.push_back(std::move(s));
  }
  out.NextToken = ChildText(reply->result, "nextToken");
  return out;
}

platform::Result<DescribeImagesOutput> EC2::DescribeImages(const DescribeImagesInput& input) {
  QueryParams params;
  addList(params, "ImageId", input.ImageIds);
  addList(params, "Owner", input.Owners);
  addFilters(params, input.Filters);
  auto reply = Ec2Call(client_, "DescribeImages", version, params);
  if (!reply) return reply.error();
  DescribeImagesOutput out;
  for (pugi::xml_node item : reply->result.child("imagesSet").children("item")) {
    Image i;
    i.ImageId = ChildText(item, "imageId");
    i.Name = ChildText(item, "name");
    i.OwnerId = ChildText(item, "imageOwnerId");
    i.State = ChildText(item, "imageState");
    i.Architecture = ChildText(item, "architecture");
    i.CreationDate = ChildText(item, "creationDate");
    out.Images.push_back(std::move(i));
  }
  out.NextToken = ChildText(reply->result, "nextToken");
  return out;
}

}  // namespace aws
