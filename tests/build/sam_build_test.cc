// The Build phase's default action: the sam build command line for each
// kind of template path and option, its environment, and its failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "build/actions.h"
#include "fake_sam.h"

namespace {

struct BuildCase {
  const char* name;
  std::string templatePath;
  bool buildOnly = false;
  bool parallel = false;
  bool container = false;
  bool debug = false;
  std::string profile;
  std::string samVersion;
  std::optional<std::string> telemetry;  // SAM_CLI_TELEMETRY as set, none for unset
  std::vector<std::string> wantArgs;
  std::string wantOutBefore;  // what comes before the command words
  std::string wantTelemetry;
};

TEST(SamBuild, CommandLines) {
  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  for (const char* f : {".corbelix/template.yaml", ".corbelix/src/app.yaml", ".corbelix/app.yaml"})
    dir.Write(f, "Resources: {}\n");
  const BuildCase cases[] = {
      {"TopTemplate",
       "template.yaml",
       false,
       false,
       false,
       false,
       "",
       "",
       std::nullopt,
       {"build", "--template", ".corbelix/template.yaml", "--region", "us-east-1", "--base-dir", "."},
       "",
       "0"},
      {"SubfolderParallelOnOldSam",
       "src/app.yaml",
       false,
       true,
       false,
       true,
       "",
       "1.8.1",
       "",
       {"build", "--template", ".corbelix/src/app.yaml", "--region", "us-east-1", "--base-dir", "src/"},
       "[DEBUG] Sam Version = v1.8.1\n",
       ""},
      {"WorkDirTemplateBuildOnlyWithEveryOption",
       ".corbelix/app.yaml",
       true,
       true,
       true,
       true,
       "dev",
       "1.9.0",
       "1",
       {"build", "--template", ".corbelix/app.yaml", "--region", "us-east-1", "--parallel", "--use-container",
        "--profile", "dev"},
       "[DEBUG] Sam Version = v1.9.0\n[DEBUG] Enabling parallel builds\nUsing AWS Profile 'dev'\n",
       "1"},
      {"ParallelWithoutDebugPrintsNothing",
       "template.yaml",
       false,
       true,
       false,
       false,
       "",
       "1.53.0",
       std::nullopt,
       {"build", "--template", ".corbelix/template.yaml", "--region", "us-east-1", "--base-dir", ".", "--parallel"},
       "",
       "0"},
  };
  for (const BuildCase& c : cases) {
    sam.ClearRuns();
    testsupport::ForkOptions o;
    if (!c.samVersion.empty()) o.env["FAKE_SAM_VERSION"] = c.samVersion;
    o.env["SAM_CLI_TELEMETRY"] = c.telemetry;
    auto r = buildtest::RunInProject(
        dir.path(), c.buildOnly,
        [&] {
          sam.Export();
          build::StageInfo& s = *buildtest::ChildRun().info.Stage;
          s.TemplatePath = c.templatePath;
          s.AwsProfile = c.profile;
          buildtest::ChildRun().info.ParallelBuild = c.parallel;
          buildtest::ChildRun().info.UseContainer = c.container;
          buildtest::ChildRun().info.Debug = c.debug;
          build::build(buildtest::ChildRun(), s, buildtest::ChildRun().info.AwsSession);
          return 0;
        },
        o);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::vector<testsupport::FakeSamRun> builds;
    for (auto& run : sam.Runs())
      if (!run.args.empty() && run.args[0] == "build") builds.push_back(run);
    ASSERT_EQ(builds.size(), 1u) << c.name;
    EXPECT_EQ(builds[0].args, c.wantArgs) << c.name;
    EXPECT_EQ(builds[0].env["SAM_CLI_TELEMETRY"], c.wantTelemetry) << c.name;
    EXPECT_EQ(builds[0].cwd, std::filesystem::canonical(dir.path()).string()) << c.name;
    std::string words = "[sam";
    for (const auto& a : c.wantArgs) words += " " + a;
    EXPECT_EQ(r.out, c.wantOutBefore + words + "]\nBuilding Functions...\nBuild Succeeded\n") << c.name;
  }
}

TEST(SamBuild, FailureCarriesTheToolsErrorOutput) {
  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  dir.Write(".corbelix/template.yaml", "Resources: {}\n");
  testsupport::ForkOptions o;
  o.env["FAKE_SAM_FAIL"] = "2";
  o.env["FAKE_SAM_STDERR"] = "bad template\n";
  auto r = buildtest::RunInProject(
      dir.path(), true,
      [&] {
        sam.Export();
        build::build(buildtest::ChildRun(), *buildtest::ChildRun().info.Stage, buildtest::ChildRun().info.AwsSession);
        return 0;
      },
      o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad template\nERROR: Build phase failed: sam build failed: exit status 2\nbad template\n\n");
}

}  // namespace
