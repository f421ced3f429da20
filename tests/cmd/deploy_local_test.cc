// The local build driver: the pipeline choice, the template format, the
// deploy specification, pipeline 1's override scripts, the change set
// report after pipeline 1, and a build-only run that registers nothing.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "buildV2/stage_info.h"
#include "cmd/deploy.h"
#include "config/credentials.h"
#include "fake_service.h"
#include "moto_server.h"
#include "fatal/colour.h"
#include "fork_runner.h"
#include "platform/clock.h"
#include "quenlo/quenlo.h"

namespace {

using testsupport::FakeReply;

class LocalBuildDriver : public ::testing::Test {
 protected:
  void SetUp() override { service.SetLatestVersion("5.1.11"); }
  testsupport::ForkOptions options() {
    testsupport::ForkOptions o;
    o.cwd = dir.path();
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"HOME", dir.path()},
             {"CORBELIX_KEY", "AKID"},
             {"CORBELIX_SECRET", "s3cret"},
             {"CORBELIX_ORG_ID", "org1"}};
    return o;
  }
  // Runs fn in a child in the project directory with the service settings.
  testsupport::RunResult run(const std::function<void()>& fn, const testsupport::EnvOverrides& env = {}) {
    testsupport::ForkOptions o = options();
    for (const auto& [name, value] : env) o.env[name] = value;
    return testsupport::RunForked(
        [&] {
          (void)quenlo::BindEnv("env", "_CORBELIX_ENV");
          quenlo::SetDefault("env", "prod");
          (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
          (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
          (void)quenlo::BindEnv("corbelixOrgID", "CORBELIX_ORG_ID");
          config::ResetForTests();
          fatal::SetColourEnabled(false);
          fn();
          return 0;
        },
        o);
  }
  testsupport::TempDir dir;
  testsupport::FakeService service;
};

TEST_F(LocalBuildDriver, DeployVersionByFrameworkAndSpecificationEntry) {
  struct Case {
    std::string name, framework;
    std::function<void(const std::string&)> entry;
    int want;
  } cases[] = {
      {"no entry", "SAM", [](const std::string&) {}, 1},
      {"no entry, serverless", "SERVERLESS", [](const std::string&) {}, 2},
      {"lower-case serverless", "serverless", [](const std::string&) {}, 1},
      {"a directory", "SAM", [](const std::string& p) { std::filesystem::create_directory(p); }, 1},
      {"an empty file", "", [](const std::string& p) { std::fclose(std::fopen(p.c_str(), "w")); }, 2},
      {"a link to a file", "CDK",
       [](const std::string& p) {
         std::fclose(std::fopen((p + ".real").c_str(), "w"));
         std::filesystem::create_symlink(p + ".real", p);
       },
       2},
  };
  for (const Case& c : cases) {
    std::string entry = dir.path() + "/corbelix.deployspec.yaml";
    std::filesystem::remove_all(entry);
    c.entry(entry);
    auto r = run([&] { std::exit(cmd::getDeployVersion(c.framework)); });
    EXPECT_EQ(r.status, c.want) << c.name << r.err;
  }
  std::string entry = dir.path() + "/corbelix.deployspec.yaml";
  std::filesystem::remove_all(entry);
  std::filesystem::create_symlink("corbelix.deployspec.yaml", entry);  // a loop
  auto r = run([] { (void)cmd::getDeployVersion("SAM"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ERROR: Failed to check for corbelix.deployspec.yaml: stat corbelix.deployspec.yaml: Too many levels of "
            "symbolic links\n");
}

TEST_F(LocalBuildDriver, TemplateFormatFromTheServiceKey) {
  struct Case {
    std::string content, wantOut, wantErr;
  } cases[] = {
      {"service: api\nprovider:\n  name: aws\n", "SERVERLESS", ""},
      {"Resources: {}\n", "SAM", ""},
      {"service: ''\n", "SAM", ""},
      {"service: 12\n", "SERVERLESS", ""},
      {"service:\n  name: api\n", "", "Error: Failed to unmarshal template: "},
      {"service: [a]\n", "", "Error: Failed to unmarshal template: "},
      {"a: [\n", "", "Error: Failed to unmarshal template: "},
  };
  for (const Case& c : cases) {
    dir.Write("template.yaml", c.content);
    auto r = run([] { std::printf("%s", cmd::getTemplateFormat("template.yaml").c_str()); });
    EXPECT_EQ(r.out, c.wantOut) << c.content;
    EXPECT_EQ(r.err.rfind(c.wantErr, 0), 0u) << c.content << r.err;
    EXPECT_EQ(r.status, c.wantErr.empty() ? 0 : 1) << c.content;
  }
  auto r = run([] { (void)cmd::getTemplateFormat("missing.yaml"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unable to open template (missing.yaml): open missing.yaml: No such file or directory\n");
}

TEST_F(LocalBuildDriver, DeploySpecificationOrTheBuiltInOne) {
  auto r = run([] {
    buildV2::DeploySpec spec = cmd::getDeploySpec();
    std::printf("%zu %s\n", spec.Stages->AddIntegrations.size(), spec.Stages->ExecuteChangeSet.at(0).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "DEBUG: corbelix.deployspec.yaml not found - using default\n2 corbelix deploy-stage execute-change-set\n");

  dir.Write("corbelix.deployspec.yaml", "stages:\n  build: [make, 'make test']\n  Setup: [ignored]\nother: 1\n");
  r = run([] {
    buildV2::DeploySpec spec = cmd::getDeploySpec();
    std::printf("%zu %zu %s|%s\n", spec.Stages->Setup.size(), spec.Stages->Build.size(),
                spec.Stages->Build.at(0).c_str(), spec.Stages->Build.at(1).c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 2 make|make test\n");

  dir.Write("corbelix.deployspec.yaml", "");
  r = run([] { std::printf("%s\n", cmd::getDeploySpec().Stages ? "stages" : "none"); });
  EXPECT_EQ(r.out, "none\n");

  dir.Write("corbelix.deployspec.yaml", "stages:\n  build: {a: b}\n");
  r = run([] { (void)cmd::getDeploySpec(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Failed to unmarshal corbelix.deployspec.yaml yaml: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.back(), '\n');

  std::filesystem::remove(dir.path() + "/corbelix.deployspec.yaml");
  std::filesystem::create_directory(dir.path() + "/corbelix.deployspec.yaml");
  r = run([] { (void)cmd::getDeploySpec(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to load corbelix.deployspec.yaml: read corbelix.deployspec.yaml: Is a directory\n");
}

TEST_F(LocalBuildDriver, OverrideScriptsByName) {
  struct Entry {
    std::string name;
    int mode;
  } entries[] = {
      {"corbelix.prebuild", 0755},      {"corbelix-build.ps1", 0700},     {"corbelix.postbuild.sh", 0755},
      {"corbelix.prebuilds", 0755},     {"corbelix.PrePackage", 0755},    {"other.package", 0755},
      {"corbelix.prepackage", 0644},    {"corbelix.submitchangeset", 0755}, {"corbelix.presubmitchangeset.py", 0755},
      {"corbelix.restoreedgefunctions.", 0755},
  };
  for (const Entry& e : entries) dir.Write("hooks/" + e.name, "#!/bin/sh\n", e.mode);
  std::filesystem::create_directory(dir.path() + "/hooks/corbelix.package");
  auto r = run([] {
    build::BuildStages s = cmd::getStageOverrides("hooks");
    for (const std::string* f : {&s.PreBuild, &s.ConvertEdgeFunctions, &s.ConvertContainerFunctions, &s.Build,
                                 &s.PostBuild, &s.PrePackage, &s.Package, &s.RestoreContainerFunctions,
                                 &s.RestoreEdgeFunctions, &s.PostPackage, &s.PreSubmitChangeset, &s.SubmitChangeset,
                                 &s.PostSubmitChangeset})
      std::printf("[%s]", f->c_str());
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "WARNING: Changing mode of stage override file 'corbelix.prepackage'\n"
            "[hooks/corbelix.prebuild][][][hooks/corbelix-build.ps1][hooks/corbelix.postbuild.sh]"
            "[hooks/corbelix.prepackage][hooks/corbelix.package][][hooks/corbelix.restoreedgefunctions.][]"
            "[hooks/corbelix.presubmitchangeset.py][hooks/corbelix.submitchangeset][]");
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/hooks/corbelix.prepackage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0744);

  // No directory, or none named, gives no overrides and no message.
  for (std::string hooks : {"", "nowhere"}) {
    r = run([&] {
      build::BuildStages s = cmd::getStageOverrides(hooks);
      std::printf("%s", s.PreBuild.c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << hooks;
    EXPECT_EQ(r.err, "") << hooks;
  }

  dir.Write("plain", "");
  r = run([] { (void)cmd::getStageOverrides("plain"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Failed to read deploy hook directory (plain): open plain: Not a directory\n");
}

TEST_F(LocalBuildDriver, TwoScriptsForOnePhaseAreRefused) {
  dir.Write("dup/corbelix.build.sh", "", 0755);
  dir.Write("dup/corbelix.build.ps1", "", 0755);
  auto r = run([] { (void)cmd::getStageOverrides("dup"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Cannot have multiple stage definitions files for the same stage (Build): "
            "[dup/corbelix.build.ps1, corbelix.build.sh]\n");
}

TEST_F(LocalBuildDriver, PipelineOnesChangeSetIsReported) {
  service.On("PUT", "/stacks/org1/app/preparelocal/tag-1", FakeReply::Json("{}"));
  struct Case {
    std::optional<std::string> content;
    std::string wantErr;
  } cases[] = {
      {std::nullopt,
       "Error: Failed to open changeSetInfo file at '.corbelix/changeset.info': open .corbelix/changeset.info: No such "
       "file or directory\n"},
      {"", "Error: Unable to find changeSetID in .corbelix/changeset.info\n"},
      {"\narn:stack\n", "Error: Unable to find changeSetID in .corbelix/changeset.info\n"},
      {"arn:cs\n", "Error: Unable to find changeSetStackID in .corbelix/changeset.info\n"},
      {"arn:cs\r\n\r\n", "Error: Unable to find changeSetStackID in .corbelix/changeset.info\n"},
      {"arn:cs\r\narn:stack\r\n", ""},
      {"arn:cs\narn:stack", ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.path() + "/.corbelix/changeset.info");
    if (c.content) dir.Write(".corbelix/changeset.info", *c.content);
    service.ClearRequests();
    auto r = run([] {
      cmd::DeployRun deploy;
      deploy.deployArgs.stackName = "app";
      deploy.deployArgs.envName = "prod";
      deploy.deployArgs.ephemeralID = "e1";
      corbelixApi::PrepareInfo prepare;
      prepare.DeploymentTag = "tag-1";
      (void)cmd::reportChangeSet(deploy, prepare, "org1");
    });
    EXPECT_EQ(r.err, c.wantErr);
    auto puts = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
    if (!c.wantErr.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(puts.empty());
      continue;
    }
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(puts[0].body), nlohmann::json({{"status", "successful"},
                                                                   {"environment", "prod"},
                                                                   {"ephemeralId", "e1"},
                                                                   {"changeSetId", "arn:cs"},
                                                                   {"changeSetStackId", "arn:stack"}}));
  }
}

// A deployment's run up to the change set report (prepare-only): the
// organisation, template, hooks directory, format and Git reference that
// the local prepare and the pipeline get.
TEST_F(LocalBuildDriver, ThePrepareGetsTheResolvedSettings) {
  service.On("GET", "/settings/org", FakeReply::Json(R"({"org":{"id":"org1"}})"));
  service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
  service.On("GET", "/stacks/org1/app",
             FakeReply::Json(R"({"name":"app","templatePath":"stack/./template.yaml","deploymentHooksDirectory":"sh"})"));
  service.On("POST", "/stacks/org1/app/preparelocal",
             FakeReply::Json(R"({"deploymentTag":"tag-1","region":"eu-west-1","awsAccountId":"123456789012"})"));
  service.On("PUT", "/stacks/org1/app/preparelocal/tag-1", FakeReply::Json("{}"));
  dir.Write("stack/template.yaml", "service: api\n");
  dir.Write(".corbelix/changeset-info.yaml", "Id: arn:cs\nStackId: arn:stack\n");
  dir.Write("steps/record.sh", "#!/bin/sh\nprintf '%s' \"$CORBELIX_DEPLOY_INFO\" > doc.json\n", 0755);
  dir.Write("corbelix.deployspec.yaml", "stages:\n  setup: [./steps/record.sh]\n  executeChangeSet: [./missing]\n");
  struct Case {
    std::string name;
    testsupport::EnvOverrides env;
    std::string gitRef, framework, templatePath;
    bool debug;
    std::string wantReference, wantOut, wantTemplate, wantHooks, wantFramework;
  } cases[] = {
      {"organisation from the setting", {{"GIT_REF", std::nullopt}}, "main", "SAM", "t.yaml", false, "main", "",
       "t.yaml", "deployHooks", "SAM"},
      {"GIT_REF wins", {{"GIT_REF", "v1"}}, "main", "SAM", "t.yaml", false, "v1", "", "t.yaml", "deployHooks", "SAM"},
      {"empty GIT_REF and no reference", {{"GIT_REF", ""}}, "", "SAM", "t.yaml", false, "unknown reference", "",
       "t.yaml", "deployHooks", "SAM"},
      {"stack settings and the template's format",
       {{"CORBELIX_ORG_ID", std::nullopt}, {"GIT_REF", std::nullopt}},
       "main", "", "", true, "main",
       "DEBUG: User-provided framework: \n\nUsing template at stack/template.yaml\n"
       "DEBUG: Deploy pipeline version = 2\n\n",
       "stack/template.yaml", "sh", "SERVERLESS"},
  };
  // The credentials' account is asked of STS before the pipeline runs.
  testsupport::MotoServer moto;
  for (const Case& c : cases) {
    service.ClearRequests();
    testsupport::EnvOverrides env = c.env;
    env["AWS_ENDPOINT_URL"] = moto.url();
    auto r = run(
        [&] {
          static utils::AwsCreds creds{"", "AKIDLOCAL", "local-secret", std::nullopt, ""};
          cmd::DeployRun deploy;
          deploy.deployArgs.stackName = "app";
          deploy.deployArgs.envName = "prod";
          deploy.deployArgs.gitRef = c.gitRef;
          deploy.deployArgs.framework = c.framework;
          deploy.deployArgs.template_ = c.templatePath;
          deploy.deployArgs.debug = c.debug;
          deploy.deployArgs.prepareOnly = true;
          deploy.deployArgs.creds = std::make_shared<utils::AwsCreds>(creds);
          cmd::LocalBuildResult built = cmd::localBuild(deploy);
          std::printf("|%d %s %s %s %s %s|", built.pipelineVersion, built.deploymentTag.c_str(),
                      built.awsAccountID.c_str(), deploy.deployArgs.template_.c_str(),
                      deploy.deployArgs.deployHooksDir.c_str(),
                      deploy.deployArgs.creds->SessionToken ? "token" : "none");
        },
        env);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    EXPECT_EQ(r.out.rfind(c.wantOut + "Stage Setup: Starting...\n", 0), 0u) << c.name << r.out;
    EXPECT_EQ(r.out.find("Stage ExecuteChangeSet"), std::string::npos) << c.name;  // prepare-only
    EXPECT_NE(r.out.find("|2 tag-1 123456789012 " + c.wantTemplate + " " + c.wantHooks + " token|"),
              std::string::npos)
        << c.name << r.out;
    auto started = service.RequestsTo("POST", "/stacks/org1/app/preparelocal");
    ASSERT_EQ(started.size(), 1u) << c.name;
    EXPECT_EQ(nlohmann::json::parse(started[0].body),
              nlohmann::json({{"environment", "prod"}, {"reference", c.wantReference}}))
        << c.name;
    auto doc = buildV2::DecodeStageInfo(dir.Read("doc.json"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->Framework, c.wantFramework) << c.name;
    EXPECT_EQ(doc->TemplatePath, c.wantTemplate) << c.name;
    EXPECT_EQ(doc->Region, "eu-west-1");
    EXPECT_EQ(service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1").size(), 1u) << c.name;
  }
}

// A build-only run: no local prepare, the build stages of a user's
// deploy spec, a document without the service's values, and a failing
// step that is not reported.
TEST_F(LocalBuildDriver, BuildOnlyRegistersNothing) {
  service.On("GET", "/settings/org/build-environment", FakeReply::Json(R"({"values":{"environment":{}}})"));
  service.On("GET", "/stacks/org1/app", FakeReply::Json(R"({"name":"app"})"));
  dir.Write("steps/record.sh", "#!/bin/sh\necho \"$1\" >> stages.txt\nprintf '%s' \"$CORBELIX_DEPLOY_INFO\" > doc.json\n",
            0755);
  dir.Write("corbelix.deployspec.yaml",
            "stages:\n  setup: [./steps/record.sh setup]\n  build: [./steps/record.sh build]\n"
            "  addIntegrations: [./steps/record.sh integrations]\n  package: [./steps/record.sh package]\n");
  auto buildOnly = [] {
    ::setenv("TZ", "ABC-2", 1);
    ::tzset();
    static platform::FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)));
    platform::SetClock(&clock);
    cmd::DeployRun deploy;
    deploy.deployArgs.template_ = ".corbelix/template.yaml";
    deploy.deployArgs.stackName = "app";
    deploy.deployArgs.envName = "prod";
    deploy.deployArgs.buildOnly = true;
    deploy.deployArgs.framework = "SAM";
    deploy.deployArgs.parallelBuild = true;
    deploy.deployArgs.creds = std::make_shared<utils::AwsCreds>();
    deploy.deployArgs.creds->AccessKeyID = "AKIDLOCAL";
    deploy.deployArgs.creds->SecretAccessKey = "local-secret";
    cmd::LocalBuildResult built = cmd::localBuild(deploy);
    std::printf("version %d tag [%s] account [%s]\n", built.pipelineVersion, built.deploymentTag.c_str(),
                built.awsAccountID.c_str());
  };
  auto r = run(buildOnly);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stage AddIntegrations: Succeeded\n\nversion 2 tag [] account []\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(dir.Read("stages.txt"), "setup\nbuild\nintegrations\n");
  EXPECT_EQ(dir.Read("doc.json"),
            R"({"OrgID":"org1","stackName":"app","environmentName":"prod","EnvironmentID":0,"ephemeralId":"",)"
            R"("templatePath":".corbelix/template.yaml","framework":"SAM","region":"",)"
            R"("startTime":"2024-05-01T12:00:00+02:00","s3BucketName":"","s3BucketNameUsEast1":"",)"
            R"("cloudFormationStackName":"","isNewCloudFormationStack":false,"isTopLevel":false,"DeploymentID":0,)"
            R"("DeploymentTag":"","UseParamPrefix":false,"UseContainer":false,"awsAccountId":"",)"
            R"("integrationLayersInfo":null,"ParallelBuild":true,"Debug":false,"UseSamNested":true,)"
            R"("BuildForLocalInvokeOrStartApi":true})");
  for (const auto& req : service.ServiceRequests())
    EXPECT_EQ(req.method, "GET") << req.method << " " << req.path;
  EXPECT_TRUE(service.RequestsTo("POST", "/stacks/org1/app/preparelocal").empty());

  dir.Write("corbelix.deployspec.yaml", "stages:\n  build: [./steps/missing.sh]\n");
  service.ClearRequests();
  r = run(buildOnly);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: stage 'Build' failed: "), std::string::npos) << r.err;
  for (const auto& req : service.ServiceRequests())
    EXPECT_EQ(req.method, "GET") << req.method << " " << req.path;
}

}  // namespace
