// The tool installs run the real npm, offline, against the cache that
// scripts/setup fills, with a global prefix in the test's own directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/buildV2/actions.h"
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

// The current serverless is not in the offline cache: npm's own failure
// ends the stage with its text.
TEST_F(ToolInstall, FailedServerlessInstallEndsTheStage) {
  auto r = runSetup("SERVERLESS", "/usr/bin:/bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "serverless cli was not found in $PATH, installing...\n");
  EXPECT_NE(r.err.find("ERROR: stage 'SETUP' failed: Failed to install serverless cli: exit status 1\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ENOTCACHED"), std::string::npos) << r.err;
}

}  // namespace
