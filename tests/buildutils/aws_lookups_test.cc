// The parameter defaults and layer references that ask AWS, against moto.
#include <gtest/gtest.h>

#include "../aws/moto_fixture.h"
#include "aws/ec2.h"
#include "aws/json_protocol.h"
#include "aws/query_protocol.h"
#include "aws/ssm.h"
#include "buildutils/template_rules.h"
#include "rules_fixture.h"
#include "yaml/paths.h"

namespace {

using buildtest::Dump;
using buildtest::Failure;
using buildtest::Load;

class AwsLookupsTest : public MotoTest {
 protected:
  buildutils::RulesPolicy PolicyWith(const aws::Session& session) {
    buildutils::RulesPolicy policy = buildtest::ThrowingPolicy();
    policy.lookupSession = [session] { return session; };
    return policy;
  }

  void PutParameter(const std::string& name, const std::string& value) {
    aws::ServiceClient ssm(Good(), aws::SsmService());
    auto put = aws::JsonCall(ssm, "AmazonSSM", "PutParameter", {{"Name", name}, {"Value", value}, {"Type", "String"}});
    ASSERT_TRUE(put.ok()) << put.error().message;
  }
};

TEST_F(AwsLookupsTest, DefaultNetworkAndImageParameters) {
  aws::EC2 ec2(Good());
  auto vpcs = ec2.DescribeVpcs({{}, {{"isDefault", {"true"}}}});
  ASSERT_TRUE(vpcs.ok() && vpcs->Vpcs.size() == 1);
  const std::string vpcId = vpcs->Vpcs[0].VpcId;
  auto subnets = ec2.DescribeSubnets({{}, {{"vpc-id", {vpcId}}, {"defaultForAz", {"true"}}}});
  ASSERT_TRUE(subnets.ok() && !subnets->Subnets.empty());
  std::string subnetIds;
  for (const auto& s : subnets->Subnets) subnetIds += (subnetIds.empty() ? "" : ",") + s.SubnetId;

  // The image comes from the deployment's region, not the session's.
  aws::DescribeImagesInput images;
  images.Owners = {"amazon"};
  images.Filters = {{"name", {"amzn2-ami-hvm-*-x86_64-gp2"}}};
  auto west = aws::EC2(Good().WithRegion("us-west-2")).DescribeImages(images);
  ASSERT_TRUE(west.ok()) << west.error().message;
  auto newest = buildutils::newestAmazonLinux2Image(west->Images);
  ASSERT_TRUE(newest);

  buildutils::RulesContext ctx;
  ctx.Region = "us-west-2";
  yaml::Document doc = Load(R"(Parameters:
  DefaultVPCId: {Type: AWS::EC2::VPC::Id}
  DefaultVPCSubnets: {Type: "List<AWS::EC2::Subnet::Id>", Default: old}
  AmazonLinux2ImageId: {Type: AWS::EC2::Image::Id}
)");
  auto failure = Failure([&] { buildutils::updateSamParameters(doc, ctx, PolicyWith(Good())); });
  ASSERT_FALSE(failure) << failure->message << ": " << failure->err.value_or("");
  EXPECT_EQ(yaml::Get(doc, "$.Parameters.DefaultVPCId.Default")->AsString(), vpcId);
  EXPECT_EQ(yaml::Get(doc, "$.Parameters.DefaultVPCSubnets.Default")->AsString(), subnetIds);
  EXPECT_EQ(yaml::Get(doc, "$.Parameters.AmazonLinux2ImageId.Default")->AsString(), newest->ImageId);
}

TEST_F(AwsLookupsTest, LookupFailuresEndTheStep) {
  struct Case {
    std::string parameter, message;
  } cases[] = {
      {"DefaultVPCId", "Failed to get default VPC ID"},
      {"DefaultVPCSubnets", "Failed to get default VPC ID"},
      {"AmazonLinux2ImageId", "Failed to get default Amazon Linux Images"},
  };
  buildutils::RulesContext ctx;
  ctx.Region = "us-east-1";
  for (const auto& c : cases) {
    yaml::Document doc = Load("Parameters:\n  " + c.parameter + ": {Type: String}\n");
    auto failure = Failure([&] { buildutils::updateSamParameters(doc, ctx, PolicyWith(WrongSecret())); });
    ASSERT_TRUE(failure) << c.parameter;
    EXPECT_EQ(failure->message, c.message);
    ASSERT_TRUE(failure->err);
    EXPECT_NE(failure->err->find("AuthFailure"), std::string::npos) << *failure->err;
  }
  // No lookup at all without such a parameter.
  yaml::Document none = Load("Parameters:\n  Other: {Type: String}\n");
  EXPECT_FALSE(Failure([&] { buildutils::updateSamParameters(none, ctx, PolicyWith(WrongSecret())); }));
}

// A region whose default VPC lost its default subnets, then the VPC itself.
TEST_F(AwsLookupsTest, RegionWithoutDefaultNetwork) {
  aws::Session session = Good().WithRegion("eu-west-1");
  aws::EC2 ec2(session);
  auto vpcs = ec2.DescribeVpcs({{}, {{"isDefault", {"true"}}}});
  ASSERT_TRUE(vpcs.ok() && vpcs->Vpcs.size() == 1);
  const std::string vpcId = vpcs->Vpcs[0].VpcId;
  auto subnets = ec2.DescribeSubnets({{}, {{"vpc-id", {vpcId}}}});
  ASSERT_TRUE(subnets.ok());
  aws::ServiceClient client(session, aws::Ec2Service());
  for (const auto& s : subnets->Subnets)
    ASSERT_TRUE(aws::Ec2Call(client, "DeleteSubnet", "2016-11-15", {{"SubnetId", s.SubnetId}}).ok());

  buildutils::RulesContext ctx;
  ctx.Region = "eu-west-1";
  const std::string both = "Parameters:\n  DefaultVPCId: {Type: String}\n  DefaultVPCSubnets: {Type: String}\n";
  yaml::Document doc = Load(both);
  ASSERT_FALSE(Failure([&] { buildutils::updateSamParameters(doc, ctx, PolicyWith(session)); }));
  EXPECT_EQ(yaml::Get(doc, "$.Parameters.DefaultVPCId.Default")->AsString(), vpcId);
  EXPECT_EQ(yaml::Get(doc, "$.Parameters.DefaultVPCSubnets.Default")->AsString(), "");

  ASSERT_TRUE(aws::Ec2Call(client, "DeleteVpc", "2016-11-15", {{"VpcId", vpcId}}).ok());
  yaml::Document again = Load(both);
  auto failure = Failure([&] { buildutils::updateSamParameters(again, ctx, PolicyWith(session)); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Error: no default VPC for parameter\n");
  EXPECT_FALSE(failure->err);
}

TEST_F(AwsLookupsTest, LayerReferencesThroughTheParameterStore) {
  PutParameter("/dev/layers/shared", "arn:aws:lambda:us-east-1:123456789012:layer:shared:3");
  const std::string in = R"(Parameters:
  SharedLayer: {Type: String, Default: /dev/layers/shared}
  MissingSsm: {Type: String, Default: /dev/layers/none}
  ArnDefault: {Type: String, Default: "arn:aws:lambda:us-east-1:123456789012:layer:x:1"}
  NoDefault: {Type: String}
Globals:
  Function:
    Layers: [{Ref: SharedLayer}]
Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Layers: [{Ref: SharedLayer}, {Ref: MissingSsm}, {Ref: Unknown}, {Ref: ArnDefault}, {Ref: NoDefault}, arn:plain, {Fn::Sub: x}]
  NoLayers: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8}}
  Plain: {Type: AWS::Lambda::Function, Properties: {Layers: [{Ref: SharedLayer}]}}
)";
  yaml::Document doc = Load(in);
  aws::Session session = Good();
  ASSERT_FALSE(Failure([&] { buildutils::substituteLayerArnParameters(doc, &session, buildtest::ThrowingPolicy()); }));
  EXPECT_EQ(Dump(doc), Dump(Load(R"(Parameters:
  SharedLayer: {Type: String, Default: /dev/layers/shared}
  MissingSsm: {Type: String, Default: /dev/layers/none}
  ArnDefault: {Type: String, Default: "arn:aws:lambda:us-east-1:123456789012:layer:x:1"}
  NoDefault: {Type: String}
Globals:
  Function:
    Layers: ["arn:aws:lambda:us-east-1:123456789012:layer:shared:3"]
Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Layers: ["arn:aws:lambda:us-east-1:123456789012:layer:shared:3", {Ref: MissingSsm}, {Ref: Unknown}, {Ref: ArnDefault}, {Ref: NoDefault}, arn:plain, {Fn::Sub: x}]
  NoLayers: {Type: AWS::Serverless::Function, Properties: {Runtime: python3.8}}
  Plain: {Type: AWS::Lambda::Function, Properties: {Layers: [{Ref: SharedLayer}]}}
)")));

  auto fetched = buildutils::fetchParameterByName(doc, "MissingSsm", session);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().code, "ParameterNotFound") << fetched.error().message;

  // A failed lookup (here: a bad signature) leaves the reference too.
  yaml::Document again = Load(in);
  aws::Session wrong = WrongSecret();
  buildutils::substituteLayerArnParameters(again, &wrong, buildtest::ThrowingPolicy());
  EXPECT_EQ(Dump(again), Dump(Load(in)));

  for (auto [text, message] : {std::pair<std::string, std::string>{"Resources: [a]\n", "Failed to find 'Resources' in template"},
                               {"Resources:\n  A:\n", "Failed to get Type for 'A'"},
                               {"Resources:\n  A: {Type: AWS::Serverless::Function, Properties: x}\n",
                                "No properties for function 'A'"}}) {
    yaml::Document bad = Load(text);
    auto failure =
        Failure([&] { buildutils::substituteLayerArnParameters(bad, &session, buildtest::ThrowingPolicy()); });
    ASSERT_TRUE(failure) << text;
    EXPECT_EQ(failure->message, message);
  }
}

}  // namespace
