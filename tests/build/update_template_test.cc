// The Update Template step over a small project, run in a forked child
// whose working directory is the project root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../buildutils/rules_fixture.h"
#include "build/actions.h"
#include "build/runner.h"
#include "build/update_template.h"
#include "fake_service.h"
#include "fork_runner.h"
#include "quenlo/quenlo.h"
#include "yaml/paths.h"

namespace {

namespace fs = std::filesystem;
using buildtest::Dump;
using buildtest::Load;

class Project {
 public:
  Project() {
    char dir[] = "/tmp/rules-project-XXXXXX";
    root_ = ::mkdtemp(dir);
  }
  ~Project() { fs::remove_all(root_); }
  const std::string& root() const { return root_; }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(fs::path(root_) / rel);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& rel) const { return fs::exists(fs::path(root_) / rel); }

 private:
  std::string root_;
};

build::ExtendedStageInfo Info() {
  build::ExtendedStageInfo info;
  info.Stage->StackName = "shop";
  info.Stage->EnvironmentName = "dev";
  info.Stage->Region = "us-east-1";
  info.Stage->StartTime = "2021-01-01T00:00:00Z";
  info.OrgID = "org1";
  info.EnvironmentID = 42;
  info.DeploymentID = 7;
  info.DeploymentTag = "t1";
  return info;
}

testsupport::RunResult RunUpdate(const Project& p, const build::ExtendedStageInfo& info, bool buildOnly,
                                 const std::string& templatePath = "template.yaml", const std::string& format = "SAM",
                                 std::map<std::string, std::optional<std::string>> env = {}) {
  testsupport::ForkOptions options;
  options.cwd = p.root();
  options.env = std::move(env);
  return testsupport::RunForked(
      [&] {
        // The service settings, bound as the root command binds them.
        (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
        (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
        quenlo::SetDefault("env", "prod");
        build::BuildRun run{info, buildOnly};
        build::updateTemplate(run, templatePath, format);
        std::printf("container=%d\n", run.info.IncludesContainerFunction ? 1 : 0);
        return 0;
      },
      options);
}

const char* const topTemplate = R"(Parameters:
  EnvironmentTagName: {Type: String}
  DbUrl: {Type: "AWS::SSM::Parameter::Value<String>", Default: /<EnvironmentName>/db}
Resources:
  Api:
    Type: AWS::Serverless::Application
    Properties: {Location: svc/api/template.yaml}
  Schema:
    Type: AWS::AppSync::GraphQLSchema
    Properties: {DefinitionS3Location: schema.graphql}
  Machine:
    Type: AWS::Serverless::StateMachine
    Properties: {DefinitionUri: s3://bucket/sm.json}
  Common:
    Type: AWS::Serverless::LayerVersion
    Properties: {ContentUri: layers/common}
  Built:
    Type: AWS::Serverless::LayerVersion
    Metadata: {BuildMethod: python3.8}
    Properties: {ContentUri: layers/built}
  Fn:
    Type: AWS::Serverless::Function
    DependsOn: Common
    Properties: {CodeUri: src, Runtime: python3.8}
)";

const char* const nestedTemplate = R"(Globals:
  Function: {CodeUri: shared}
Parameters:
  StackTagName: {Type: String}
Resources:
  Resolver:
    Type: AWS::AppSync::Resolver
    Properties: {RequestMappingTemplateS3Location: mapping/req.vtl, ResponseMappingTemplateS3Location: s3://b/resp.vtl}
  Fn:
    Type: AWS::Serverless::Function
    Properties: {CodeUri: src, ImageUri: repo:1}
  Abs:
    Type: AWS::Serverless::StateMachine
    Properties: {DefinitionUri: /opt/sm.json}
)";

const char* const topMarker = R"(
Outputs:
  DeploymentHistoryTag: {Description: Corbelix Deployment History Tag, Value: t1}
)";

TEST(UpdateTemplate, CopiesIntoTheWorkDirectory) {
  struct Case {
    bool useSamNested;
    std::string top, nested;
  } cases[] = {
      {false,
       R"(Parameters:
  EnvironmentTagName: {Type: String, Default: dev}
  DbUrl: {Type: "AWS::SSM::Parameter::Value<String>", Default: /dev/db}
Resources:
  Api:
    Type: AWS::Serverless::Application
    DependsOn: DeploymentMarkerTagt1
    Properties: {Location: svc/api/template.yaml}
  Schema:
    Type: AWS::AppSync::GraphQLSchema
    DependsOn: DeploymentMarkerTagt1
    Properties: {DefinitionS3Location: ../schema.graphql}
  Machine:
    Type: AWS::Serverless::StateMachine
    DependsOn: DeploymentMarkerTagt1
    Properties: {DefinitionUri: s3://bucket/sm.json}
  Common:
    Type: AWS::Serverless::LayerVersion
    DependsOn: DeploymentMarkerTagt1
    Properties: {ContentUri: ../layers/common}
  Built:
    Type: AWS::Serverless::LayerVersion
    DependsOn: DeploymentMarkerTagt1
    Metadata: {BuildMethod: python3.8}
    Properties: {ContentUri: layers/built}
  Fn:
    Type: AWS::Serverless::Function
    DependsOn: [Common, DeploymentMarkerTagt1]
    Properties: {CodeUri: src, Runtime: python3.8}
  DeploymentMarkerTagt1: {Type: AWS::CloudFormation::WaitConditionHandle}
)",
       R"(Globals:
  Function: {CodeUri: shared}
Parameters:
  StackTagName: {Type: String, Default: shop}
Resources:
  Resolver:
    Type: AWS::AppSync::Resolver
    Properties: {RequestMappingTemplateS3Location: ../../../svc/api/mapping/req.vtl, ResponseMappingTemplateS3Location: s3://b/resp.vtl}
  Fn:
    Type: AWS::Serverless::Function
    Properties: {CodeUri: src, ImageUri: repo:1}
  Abs:
    Type: AWS::Serverless::StateMachine
    Properties: {DefinitionUri: /opt/sm.json}
)"},
      // The sam tool nests: function code and built layers relative to the
      // top template's directory, the top template's functions untouched.
      {true,
       R"(Parameters:
  EnvironmentTagName: {Type: String, Default: dev}
  DbUrl: {Type: "AWS::SSM::Parameter::Value<String>", Default: /dev/db}
Resources:
  Api:
    Type: AWS::Serverless::Application
    DependsOn: DeploymentMarkerTagt1
    Properties: {Location: svc/api/template.yaml}
  Schema:
    Type: AWS::AppSync::GraphQLSchema
    DependsOn: DeploymentMarkerTagt1
    Properties: {DefinitionS3Location: ../schema.graphql}
  Machine:
    Type: AWS::Serverless::StateMachine
    DependsOn: DeploymentMarkerTagt1
    Properties: {DefinitionUri: s3://bucket/sm.json}
  Common:
    Type: AWS::Serverless::LayerVersion
    DependsOn: DeploymentMarkerTagt1
    Properties: {ContentUri: ../layers/common}
  Built:
    Type: AWS::Serverless::LayerVersion
    DependsOn: DeploymentMarkerTagt1
    Metadata: {BuildMethod: python3.8}
    Properties: {ContentUri: layers/built}
  Fn:
    Type: AWS::Serverless::Function
    DependsOn: [Common, DeploymentMarkerTagt1]
    Properties: {CodeUri: src, Runtime: python3.8}
  DeploymentMarkerTagt1: {Type: AWS::CloudFormation::WaitConditionHandle}
)",
       R"(Globals:
  Function: {CodeUri: svc/api/shared}
Parameters:
  StackTagName: {Type: String, Default: shop}
Resources:
  Resolver:
    Type: AWS::AppSync::Resolver
    Properties: {RequestMappingTemplateS3Location: ../../../svc/api/mapping/req.vtl, ResponseMappingTemplateS3Location: s3://b/resp.vtl}
  Fn:
    Type: AWS::Serverless::Function
    Properties: {CodeUri: svc/api/src, ImageUri: repo:1}
  Abs:
    Type: AWS::Serverless::StateMachine
    Properties: {DefinitionUri: /opt/sm.json}
)"},
  };
  for (const auto& c : cases) {
    Project p;
    p.Write("template.yaml", topTemplate);
    p.Write("svc/api/template.yaml", nestedTemplate);
    build::ExtendedStageInfo info = Info();
    info.UseSamNested = c.useSamNested;
    auto r = RunUpdate(p, info, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "container=1\n");
    EXPECT_EQ(Dump(Load(p.Read(".corbelix/template.yaml"))), Dump(Load(c.top + topMarker))) << c.useSamNested;
    EXPECT_EQ(Dump(Load(p.Read(".corbelix/svc/api/template.yaml"))), Dump(Load(c.nested))) << c.useSamNested;
    // The project's own templates are untouched.
    EXPECT_EQ(p.Read("template.yaml"), topTemplate);
    EXPECT_EQ(p.Read("svc/api/template.yaml"), nestedTemplate);
  }
}

TEST(UpdateTemplate, BuildOnlyRewritesInPlaceWithoutRebasing) {
  Project p;
  p.Write(".corbelix/template.yaml", topTemplate);
  p.Write(".corbelix/svc/api/template.yaml", nestedTemplate);
  build::ExtendedStageInfo info = Info();
  info.Debug = true;
  auto r = RunUpdate(p, info, true, ".corbelix/template.yaml");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[DEBUG] Update SAM template: .corbelix/svc/api/template.yaml\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[DEBUG] Fix up layer arn parameters\n"), std::string::npos);
  yaml::Document top = Load(p.Read(".corbelix/template.yaml"));
  EXPECT_EQ(yaml::Get(top, "$.Resources.Schema.Properties.DefinitionS3Location")->AsString(), "schema.graphql");
  EXPECT_EQ(yaml::Get(top, "$.Resources.Schema.DependsOn")->AsString(), "DeploymentMarkerTagt1");
  EXPECT_EQ(yaml::Get(top, "$.Outputs.DeploymentHistoryTag.Value")->AsString(), "t1");
  EXPECT_EQ(yaml::Get(top, "$.Parameters.DbUrl.Default")->AsString(), "/dev/db");
  yaml::Document nested = Load(p.Read(".corbelix/svc/api/template.yaml"));
  EXPECT_EQ(yaml::Get(nested, "$.Resources.Resolver.Properties.RequestMappingTemplateS3Location")->AsString(),
            "mapping/req.vtl");
  EXPECT_FALSE(yaml::Get(nested, "$.Outputs").ok());
  EXPECT_FALSE(yaml::Get(nested, "$.Resources.Fn.DependsOn").ok());
  EXPECT_FALSE(p.Exists(".corbelix/.corbelix"));
}

TEST(UpdateTemplate, PrefixesBackToTheProjectRoot) {
  struct Case {
    std::string dir, fromCopy, fromRoot;
  } cases[] = {
      {".", "..", "."},
      {"api", "../..", ".."},
      {"svc/api", "../../..", "../.."},
      {"svc//api/", "../../..", "../.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build::prefixFromWorkCopy(c.dir), c.fromCopy) << c.dir;
    EXPECT_EQ(build::prefixFromRootTemplateDir(c.dir), c.fromRoot) << c.dir;
  }
}

TEST(UpdateTemplate, EphemeralSecretsAndIntegrationsInTheCopies) {
  Project p;
  p.Write("template.yaml", R"(Resources:
  Fn:
    Type: AWS::Serverless::Function
    Properties:
      Runtime: nodejs18.x
      Environment: {Variables: {SECRETS_NAMESPACE: {Fn::Sub: "/${EnvironmentTagName}/"}}}
)");
  corbelixApi::IntegrationLayersInfo layers;
  layers["acme"]["nodejs"] = corbelixApi::Json::parse(R"({"layerVersionArn": "arn:acme"})");
  build::ExtendedStageInfo info = Info();
  info.EphemeralID = "pr-17";
  info.IntegrationLayers = &layers;
  auto r = RunUpdate(p, info, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Adding acme integration layer to Fn\nAdding layer arn:acme\ncontainer=0\n");
  yaml::Document copy = Load(p.Read(".corbelix/template.yaml"));
  EXPECT_EQ(Dump(*yaml::Get(copy, "$.Resources.Fn.Properties")), Dump(Load(R"(
Runtime: nodejs18.x
Layers: [arn:acme]
Environment: {Variables: {SECRETS_NAMESPACE: {Fn::Sub: "/dev/"}}}
)")));
}

TEST(UpdateTemplate, Failures) {
  struct Case {
    const char* name;
    std::string templatePath, format;
    std::vector<std::pair<std::string, std::string>> files;
    std::string err;
  } cases[] = {
      {"serverless", "template.yaml", "SERVERLESS", {{"template.yaml", "Resources: {}\n"}},
       "ERROR: Update Template phase failed: : Serverless support not yet implemented\n\n"},
      {"unknown format", "template.yaml", "PULUMI", {{"template.yaml", "Resources: {}\n"}},
       "ERROR: Update Template phase failed: : Unknown format:  PULUMI\n\n\n"},
      // What a CDK app without a deploy specification is missing.
      {"cdk", "template.yaml", "CDK", {{"template.yaml", "Resources: {}\n"}},
       "ERROR: Update Template phase failed: : Unknown format:  CDK\n\nThe framework is CDK (deploy's option "
       "--framework or the project setting framework chooses it); it needs the deploy specification "
       "corbelix.deployspec.yaml in the project root, which is missing (corbelix init --deploy-spec writes one)\n\n"},
      {"missing nested template", ".corbelix/template.yaml", "SAM",
       {{".corbelix/template.yaml", "Resources:\n  A: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: gone.yaml}}\n"}},
       "ERROR: Update Template phase failed: Failed to load template '.corbelix/gone.yaml': Failed to load template: "},
      {"not a map", ".corbelix/template.yaml", "SAM", {{".corbelix/template.yaml", "- a\n- b\n"}},
       "ERROR: Update Template phase failed: Failed to load template '.corbelix/template.yaml': "},
      {"resource without a body", ".corbelix/template.yaml", "SAM", {{".corbelix/template.yaml", "Resources:\n  A:\n"}},
       "ERROR: Update Template phase failed: Invalid resource 'A'\n\n"},
      // In place, a nested template outside the work directory would be
      // the project's own file.
      {"outside the work directory", ".corbelix/template.yaml", "SAM",
       {{".corbelix/template.yaml",
         "Resources:\n  A: {Type: AWS::Serverless::Application, Properties: {Location: ../api/template.yaml}}\n"},
        {"api/template.yaml", "Resources: {}\n"}},
       "ERROR: Update Template phase failed: Template 'api/template.yaml' lies outside the project's work directory "
       "'.corbelix'\n\n"},
  };
  for (const auto& c : cases) {
    Project p;
    for (const auto& [path, text] : c.files) p.Write(path, text);
    auto r = RunUpdate(p, Info(), true, c.templatePath, c.format);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    if (p.Exists("api/template.yaml")) {
      EXPECT_EQ(p.Read("api/template.yaml"), "Resources: {}\n");
    }
  }
}

// A copy that would leave the work directory fails the step, and the
// service hears of it.
TEST(UpdateTemplate, CopiesNeverLeaveTheWorkDirectory) {
  testsupport::FakeService service;
  service.SetLatestVersion("5.1.11");
  service.On("PUT", "/stacks/org1/shop/preparelocal/t1", testsupport::FakeReply::Json("{}"));
  Project p;
  p.Write("app/template.yaml",
          "Resources:\n  A: {Type: AWS::CloudFormation::Stack, Properties: {TemplateURL: ../../shared.yaml}}\n");
  auto r = RunUpdate(p, Info(), false, "app/template.yaml", "SAM",
                     {{"_CORBELIX_API_BASE", service.BaseUrl()},
                      {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
                      {"HOME", p.root()},
                      {"CORBELIX_KEY", "AKID"},
                      {"CORBELIX_SECRET", "s3cret"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Template '../shared.yaml' lies outside the project's work directory '.corbelix'"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(p.Exists(".corbelix/app/template.yaml"));
  EXPECT_FALSE(fs::exists(fs::path(p.root()).parent_path() / "shared.yaml"));
  ASSERT_EQ(service.RequestsTo("PUT", "/stacks/org1/shop/preparelocal/t1").size(), 1u);
}

}  // namespace
