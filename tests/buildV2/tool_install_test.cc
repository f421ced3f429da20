// The tool installs run the real npm, offline, against the cache that
// scripts/setup fills, with a global prefix in the test's own directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "buildV2/actions.h"
#include "stage_support.h"

namespace {

namespace fs = std::filesystem;
using buildV2test::inProject;
using buildV2test::stageInfo;
using buildV2test::toolEnv;
using testsupport::TempDir;

class ToolInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!buildV2test::toolsInstalled())
      GTEST_FAIL() << "no cdk and sls in " << buildV2test::toolsDir() << ": run scripts/setup";
  }
  testsupport::RunResult runSetup(const std::string& framework, const std::string& path) {
    auto env = toolEnv(home.path());
    env["PATH"] = path;
    return inProject(project.path(), stageInfo(framework, framework == "CDK" ? "AppStack" : "serverless.yml"),
                     [](buildV2::StageInfo& i) { buildV2::setup(i); }, env);
  }
  TempDir home, project;
};

// Without /usr/bin on PATH there is no npm to run.
TEST_F(ToolInstall, CdkOnPathIsUsed) {
  auto r = runSetup("CDK", buildV2test::toolsBin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "aws-cdk cli found\n");
  EXPECT_TRUE(fs::is_directory(project.path() + "/.corbelix"));
}

TEST_F(ToolInstall, MissingCdkIsInstalledWithNpm) {
  auto r = runSetup("CDK", "/usr/bin:/bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("aws-cdk was not found in $PATH, installing...\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("aws-cdk installed\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(home.path() + "/npm-global/bin/cdk"));
}

TEST_F(ToolInstall, ServerlessOnPathAndNoPackageJson) {
  auto r = runSetup("SERVERLESS", buildV2test::toolsBin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "serverless cli found\nNo package.json found, skipping installing dependencies\n");
}

TEST_F(ToolInstall, ServerlessProjectDependenciesAreInstalled) {
  project.Write("package.json", R"({"name": "svc", "version": "1.0.0", "private": true})");
  auto r = runSetup("SERVERLESS", buildV2test::toolsBin() + ":/usr/bin:/bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("serverless cli found\nInstalling dependencies...\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("dependencies installed\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(project.path() + "/package-lock.json"));
}

// With no sls on PATH the major version the builds are made with is
// installed (a fake npm records its arguments); npm's failure ends the
// stage with its text.
TEST_F(ToolInstall, MissingServerlessIsInstalledAsVersionThree) {
  TempDir npm;
  npm.Write("npm", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.args\"\n[ -z \"$NPM_FAILS\" ] || { echo \"$NPM_FAILS\" >&2; exit 1; }\n",
            0755);
  auto env = toolEnv(home.path());
  env["PATH"] = npm.path() + ":/usr/bin:/bin";
  auto info = stageInfo("SERVERLESS", "serverless.yml");
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::setup(i); }, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "serverless cli was not found in $PATH, installing serverless@3...\nserverless cli installed\n"
            "No package.json found, skipping installing dependencies\n");
  EXPECT_EQ(npm.Read("npm.args"), "install -g serverless@3\n");

  env["NPM_FAILS"] = "npm ERR! code ENOTCACHED";
  r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::setup(i); }, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "serverless cli was not found in $PATH, installing serverless@3...\n");
  EXPECT_NE(r.err.find("ERROR: stage 'SETUP' failed: Failed to install serverless cli: exit status 1\n"
                       "npm ERR! code ENOTCACHED\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
