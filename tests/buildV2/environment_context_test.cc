// The environment-context stage: the relative prefix of the location rules,
// the order of the edits, its failure reports, and the default network and
// image parameters against moto.
#include <gtest/gtest.h>

#include "../aws/moto_fixture.h"
#include "aws/ec2.h"
#include "buildV2/actions.h"
#include "buildV2/template_stages.h"
#include "buildutils/template_rules.h"
#include "config/params.h"
#include "template_stages_fixture.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace {

using buildV2test::inProject;
using testsupport::TempDir;

testsupport::RunResult addContext(const TempDir& project, const buildV2::StageInfo& info) {
  return inProject(project.path(), info,
                   [](buildV2::StageInfo& i) { buildV2::addEnvironmentContext(i.TemplatePath, i.Framework, i); });
}

// The Fn::Sub of a function's namespace variable.
yaml::Document namespaceSub(const std::string& path, const std::string& function) {
  auto doc = yaml::LoadTemplate(path);
  EXPECT_TRUE(doc.ok());
  auto v = yaml::Get(*doc, "$.Resources." + function + ".Properties.Environment.Variables.SECRETS_NAMESPACE");
  if (!v || !v->IsMap() || !v->AsMap().count("Fn::Sub")) return yaml::Document();
  return v->AsMap().at("Fn::Sub");
}

std::string valueAt(const std::string& path, const std::string& jsonPath) {
  auto doc = yaml::LoadTemplate(path);
  EXPECT_TRUE(doc.ok());
  auto v = yaml::Get(*doc, jsonPath);
  if (!v || !v->IsString()) return "<none>";
  return std::string(v->AsString());
}

// sam rewrote each location to lead from its build output to the place it
// resolved from the template copy; the project's file of the same path is
// meant.
TEST(EnvironmentContext, ProjectLocation) {
  struct Case {
    const char* d;
    const char* v;
    const char* want;
  } cases[] = {
      {".corbelix/build", "../schema.graphql", "../../schema.graphql"},
      {".corbelix/build", "../statemachine/sm.asl.json", "../../statemachine/sm.asl.json"},
      {".corbelix/build", "..\\mapping\\req.vtl", "../../mapping/req.vtl"},
      {".corbelix/build/Api", "../../api/openapi.yaml", "../../../api/openapi.yaml"},
      {".corbelix/infra", "../../infra/sm.json", "../../infra/sm.json"},   // already the project's
      {".corbelix/build", "../../../outside/x", "../../../outside/x"},     // above the project
      {".corbelix/build", "../.mirror/root", "../.mirror/root"},           // a code mirror
      {".corbelix/build", "..", "../.."},                                   // the work folder: the project root
  };
  for (const auto& c : cases) EXPECT_EQ(buildV2::projectLocation(c.d, c.v), c.want) << c.d << " " << c.v;
}

// Nested templates are handled before their parent, the top template last
// and already holding the marker; the top template's IsTopLevel stays set.
TEST(EnvironmentContext, OrderOfTheEdits) {
  TempDir project;
  buildV2test::copySamProject(project);
  auto info = buildV2test::stageInfo("SAM", "template.yaml");
  info.Debug = true;
  info.DeploymentTag = "t1";
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) {
    buildV2::addEnvironmentContext(i.TemplatePath, i.Framework, i);
    std::printf("IsTopLevel=%d\n", i.IsTopLevel);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string marks =
      "[DEBUG] addEnvironmentContext: template path = .corbelix/build/template.yaml\n\n"
      "[DEBUG] Add Stack output 'DeploymentHistoryTag'\n"
      "[DEBUG] Update all resources to depend on WaitCondition\n"
      "[DEBUG] Insert WaitCondition resource\n";
  const std::string pass = "[DEBUG] Updating Stack Parameters\n[DEBUG] Updating resources locations\n"
                           "[DEBUG] Modify secrets namespaces\n";
  EXPECT_EQ(r.out.substr(0, marks.size()), marks);
  std::string passes;
  for (size_t at = marks.size(); at < r.out.size();) {
    size_t end = r.out.find('\n', at) + 1;
    std::string line = r.out.substr(at, end - at);
    if (line.find("parameter") == std::string::npos && line.find("style environment") == std::string::npos &&
        line.find("[DEBUG] /") == std::string::npos)
      passes += line;
    at = end;
  }
  // Two resources name the nested template: it is fitted once.
  EXPECT_EQ(passes,
            "[DEBUG] Update resources locations for template .corbelix/build/Api/template.yaml\n" + pass +
                "[DEBUG] Update resources locations for template .corbelix/build/template.yaml\n" + pass +
                "IsTopLevel=1\n");
  const std::string nested = project.path() + "/.corbelix/build/Api/template.yaml";
  EXPECT_EQ(valueAt(nested, "$.Outputs.DeploymentHistoryTag.Value"), "<none>");
  EXPECT_EQ(valueAt(project.path() + "/.corbelix/build/template.yaml", "$.Outputs.DeploymentHistoryTag.Value"), "t1");
}

// The locations are rebased in build-only runs too.
TEST(EnvironmentContext, BuildOnlyRunRebasesLocations) {
  TempDir project;
  buildV2test::copySamProject(project);
  auto info = buildV2test::stageInfo("SAM", "template.yaml");
  info.BuildForLocalInvokeOrStartApi = true;
  auto r = inProject(project.path(), info,
                     [](buildV2::StageInfo& i) { buildV2::addEnvironmentContext(i.TemplatePath, i.Framework, i); });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string top = project.path() + "/.corbelix/build/template.yaml";
  EXPECT_EQ(valueAt(top, "$.Resources.Schema.Properties.DefinitionS3Location"), "../../schema.graphql");
  EXPECT_EQ(valueAt(top, "$.Resources.Machine.Properties.DefinitionUri"), "../../statemachine/sm.asl.json");
  EXPECT_EQ(valueAt(top, "$.Resources.Common.Properties.ContentUri"), "../../layers/common");
}

TEST(EnvironmentContext, FailureReports) {
  struct Case {
    const char* name;
    std::string top;       // empty: no built template
    std::string nested;    // .corbelix/build/n.yaml, when not empty
    std::string message;   // after "ERROR: stage 'Update Template' failed: "
  } cases[] = {
      {"no build output", "", "", "Failed to load template .corbelix/build/template.yaml: "},
      {"not a map", "[a]\n", "", "Failed to load template .corbelix/build/template.yaml: the template is a []interface {}"},
      {"resources not a map", "Resources: [a]\n", "", "Failed to find 'Resources' in template: "},
      {"resource not a map", "Resources: {A: text}\n", "", "Failed to get resource 'A': "},
      {"empty resource", "Resources: {A: }\n", "", "Invalid resource 'A'\n\n"},
      {"depends on a number", "Resources: {A: {Type: X, DependsOn: 3}}\n", "",
       "Unexpected type of DependsOn in resource 'A': int\n\n"},
      {"outputs not a map", "Resources: {}\nOutputs: [a]\n", "", "Failed to fetch Outputs: "},
      {"missing nested template",
       "Resources: {N: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: gone.yaml}}}\n", "", ": "},
      {"nested resource not a map",
       "Resources: {N: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: n.yaml}}}\n",
       "Resources: {B: [x]}\n", ": Failed to get resource 'B': "},  // the walk's own check
      {"properties not a map", "Resources: {S: {Type: AWS::AppSync::GraphQLSchema, Properties: x}}\n", "",
       "Failed to get 'S' Properties: "},
      {"list default", "Parameters: {Retries: {Type: Number, Default: [3]}}\nResources: {}\n", "",
       "The default of parameter 'Retries' is not a string\n\n"},
      {"plain secrets namespace",
       "Resources: {F: {Type: AWS::Serverless::Function, Properties: {Environment: {Variables: "
       "{SECRETS_NAMESPACE: /dev/}}}}}\n",
       "", "Failed to get Fn::Sub of SECRETS_NAMESPACE: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    if (!c.top.empty()) project.Write(".corbelix/build/template.yaml", c.top);
    if (!c.nested.empty()) project.Write(".corbelix/build/n.yaml", c.nested);
    auto info = buildV2test::stageInfo("SAM", "template.yaml");
    info.EphemeralID = "pr-17";
    auto r = addContext(project, info);
    EXPECT_EQ(r.status, 1);
    const std::string want = "ERROR: stage 'Update Template' failed: " + c.message;
    EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  }
}

// An ephemeral deployment: the tag names take the ephemeral ID, as in the
// first pipeline, while the functions' secrets namespace names the
// environment; a namespace Fn::Sub other than the placeholder, or a list,
// is left as it is.
TEST(EnvironmentContext, EphemeralDeploymentNamesTheEnvironmentsSecrets) {
  TempDir project;
  project.Write(".corbelix/build/template.yaml", R"(Parameters:
  EnvironmentTagName: {Type: String}
  CorbelixEnvironmentAPIGatewayStageName: {Type: String}
Resources:
  Exact:
    Type: AWS::Lambda::Function
    Properties: {Environment: {Variables: {SECRETS_NAMESPACE: {Fn::Sub: "/${EnvironmentTagName}/"}}}}
  Longer:
    Type: AWS::Serverless::Function
    Properties: {Environment: {Variables: {SECRETS_NAMESPACE: {Fn::Sub: "/${EnvironmentTagName}/x"}}}}
  Listed:
    Type: AWS::Serverless::Function
    Properties: {Environment: {Variables: {SECRETS_NAMESPACE: {Fn::Sub: ["/${EnvironmentTagName}/", {}]}}}}
)");
  auto info = buildV2test::stageInfo("SAM", "template.yaml");
  info.EnvironmentName = "feature/login#2";
  info.EphemeralID = "pr-17";
  auto r = addContext(project, info);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string top = project.path() + "/.corbelix/build/template.yaml";
  EXPECT_EQ(valueAt(top, "$.Parameters.EnvironmentTagName.Default"), "pr-17");
  EXPECT_EQ(valueAt(top, "$.Parameters.CorbelixEnvironmentAPIGatewayStageName.Default"), "pr_17");
  yaml::Document exact = namespaceSub(top, "Exact"), longer = namespaceSub(top, "Longer"),
                 listed = namespaceSub(top, "Listed");
  ASSERT_TRUE(exact.IsString() && longer.IsString() && listed.IsList());
  EXPECT_EQ(exact.AsString(), "/feature/login 2/");
  EXPECT_EQ(longer.AsString(), "/${EnvironmentTagName}/x");
  ASSERT_TRUE(listed.AsList()[0].IsString());
  EXPECT_EQ(listed.AsList()[0].AsString(), "/${EnvironmentTagName}/");
}

// The default VPC, its subnets and the image: credentials chosen in the
// stage process (here the keys the runner exports), a session in the
// deployment's region.
class EnvironmentContextLookups : public MotoTest {
 protected:
  testsupport::RunResult run(const TempDir& project, const buildV2::StageInfo& info, const std::string& secret) {
    testsupport::ForkOptions o;
    o.cwd = project.path();
    o.env = {{"AWS_ACCESS_KEY_ID", keyId_}, {"AWS_SECRET_ACCESS_KEY", secret}};
    return testsupport::RunForked(
        [&] {
          config::ParamConfig().Set("non-interactive", true);
          buildV2::StageInfo record = info;
          buildV2::addEnvironmentContext(record.TemplatePath, record.Framework, record);
          return 0;
        },
        o);
  }
};

TEST_F(EnvironmentContextLookups, DefaultNetworkAndImage) {
  aws::Session session = Good().WithRegion("eu-west-1");
  aws::EC2 ec2(session);
  auto vpcs = ec2.DescribeVpcs({{}, {{"isDefault", {"true"}}}});
  ASSERT_TRUE(vpcs.ok() && vpcs->Vpcs.size() == 1);
  auto subnets = ec2.DescribeSubnets({{}, {{"vpc-id", {vpcs->Vpcs[0].VpcId}}, {"defaultForAz", {"true"}}}});
  ASSERT_TRUE(subnets.ok() && !subnets->Subnets.empty());
  std::string subnetIds;
  for (const auto& s : subnets->Subnets) subnetIds += (subnetIds.empty() ? "" : ",") + s.SubnetId;
  aws::DescribeImagesInput images;
  images.Owners = {"amazon"};
  images.Filters = {{"name", {"amzn2-ami-hvm-*-x86_64-gp2"}}};
  auto found = ec2.DescribeImages(images);
  ASSERT_TRUE(found.ok());
  auto newest = buildutils::newestAmazonLinux2Image(found->Images);
  ASSERT_TRUE(newest);

  TempDir project;
  // No layer-reference step here: the {Ref} entry stays, and the SSM path
  // is only rewritten.
  project.Write(".corbelix/build/template.yaml", R"(Parameters:
  DefaultVPCId: {Type: AWS::EC2::VPC::Id}
  DefaultVPCSubnets: {Type: "List<AWS::EC2::Subnet::Id>"}
  AmazonLinux2ImageId: {Type: AWS::EC2::Image::Id}
  Layer: {Type: "AWS::SSM::Parameter::Value<String>", Default: "/<EnvironmentName>/layer"}
Resources:
  Fn: {Type: AWS::Serverless::Function, Properties: {Layers: [{Ref: Layer}]}}
)");
  auto info = buildV2test::stageInfo("SAM", "template.yaml");
  auto r = run(project, info, secret_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string top = project.path() + "/.corbelix/build/template.yaml";
  EXPECT_EQ(valueAt(top, "$.Parameters.DefaultVPCId.Default"), vpcs->Vpcs[0].VpcId);
  EXPECT_EQ(valueAt(top, "$.Parameters.DefaultVPCSubnets.Default"), subnetIds);
  EXPECT_EQ(valueAt(top, "$.Parameters.AmazonLinux2ImageId.Default"), newest->ImageId);
  EXPECT_EQ(valueAt(top, "$.Parameters.Layer.Default"), "/prod/layer");
  auto doc = yaml::LoadTemplate(top);
  ASSERT_TRUE(doc.ok());
  auto layer = yaml::Get(*doc, "$.Resources.Fn.Properties.Layers");
  ASSERT_TRUE(layer && layer->IsList() && layer->AsList().size() == 1);
  EXPECT_TRUE(layer->AsList()[0].IsMap() && layer->AsList()[0].AsMap().count("Ref"));
}

TEST_F(EnvironmentContextLookups, RefusedLookupsEndTheStep) {
  struct Case {
    const char* parameter;
    const char* message;
  } cases[] = {
      {"DefaultVPCSubnets", "Failed to get default VPC ID"},
      {"AmazonLinux2ImageId", "Failed to get default Amazon Linux Images"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    TempDir project;
    project.Write(".corbelix/build/template.yaml",
                  std::string("Parameters: {") + c.parameter + ": {Type: String}}\nResources: {}\n");
    auto r = run(project, buildV2test::stageInfo("SAM", "template.yaml"), secret_ + "x");
    EXPECT_EQ(r.status, 1);
    const std::string want = std::string("ERROR: stage 'Update Template' failed: ") + c.message + ": ";
    EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
    EXPECT_NE(r.err.find("AuthFailure"), std::string::npos) << r.err;
  }
}

}  // namespace
