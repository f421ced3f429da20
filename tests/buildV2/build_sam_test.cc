#include <gtest/gtest.h>

#include <filesystem>

#include "buildV2/actions.h"
#include "fake_sam.h"
#include "stage_support.h"

namespace {

namespace fs = std::filesystem;
using buildV2test::inProject;
using buildV2test::stageInfo;
using testsupport::FakeSam;
using testsupport::FakeSamRun;
using testsupport::TempDir;
using Args = std::vector<std::string>;

const char* kRoot =
    "Resources:\n"
    "  Fn:\n"
    "    Type: AWS::Serverless::Function\n"
    "    Properties:\n"
    "      CodeUri: src\n";

std::vector<FakeSamRun> buildRuns(const FakeSam& sam) {
  std::vector<FakeSamRun> out;
  for (auto& r : sam.Runs())
    if (!r.args.empty() && r.args[0] == "build") out.push_back(r);
  return out;
}

std::map<std::string, std::optional<std::string>> samEnv(const FakeSam& sam) {
  auto env = sam.Env();
  env["SAM_CLI_TELEMETRY"] = std::nullopt;
  return env;
}

TEST(SamNestedBuild, BuildsTheCopyOfTheRootWithItsDirectoryAsBase) {
  TempDir project;
  project.Write("template.yaml", kRoot);
  project.Write(".corbelix/template.yaml", kRoot);
  FakeSam sam;
  auto info = stageInfo("SAM", "template.yaml");
  info.UseSamNested = true;
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::build(i); }, samEnv(sam));
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = buildRuns(sam);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (Args{"build", "--template", ".corbelix/template.yaml", "--region", "eu-west-1",
                                "--build-dir", ".corbelix/build", "--base-dir", "."}));
  EXPECT_EQ(runs[0].env["SAM_CLI_TELEMETRY"], "0");
  EXPECT_EQ(r.out,
            "[sam build --template .corbelix/template.yaml --region eu-west-1 --build-dir .corbelix/build "
            "--base-dir .]\nBuilding Functions...\nBuild Succeeded\n");
  EXPECT_TRUE(fs::exists(project.path() + "/.corbelix/build/template.yaml"));
}

TEST(SamNestedBuild, BuildOnlyRunBuildsTheProjectTemplateWithoutBase) {
  TempDir project;
  project.Write("infra/template.yaml", kRoot);
  FakeSam sam;
  auto info = stageInfo("SAM", "infra/template.yaml");
  info.UseSamNested = true;
  info.BuildForLocalInvokeOrStartApi = true;
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::build(i); }, samEnv(sam));
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = buildRuns(sam);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (Args{"build", "--template", "infra/template.yaml", "--region", "eu-west-1",
                                "--build-dir", ".corbelix/build"}));
}

// The optional words, the version check behind --parallel and the telemetry
// variable, in both nesting modes.
TEST(SamBuild, ParallelContainerAndTelemetry) {
  struct Case {
    const char* name;
    bool samNested, parallel, container;
    const char* version;                   // the fake's version
    std::optional<std::string> telemetry;  // SAM_CLI_TELEMETRY before the run
    Args tail;                             // the words after the mode's own
    std::string telemetrySeen;
    bool versionLine, enablingLine;
  };
  const Case cases[] = {
      {"parallel on a new sam", true, true, false, "1.9.0", std::nullopt, {"--parallel"}, "0", true, true},
      {"parallel on an old sam", true, true, false, "1.8.1", std::nullopt, {}, "0", true, false},
      {"container", true, false, true, "1.53.0", std::nullopt, {"--use-container"}, "0", false, false},
      {"both, own nesting", false, true, true, "1.53.0", "1", {"--parallel", "--use-container"}, "1", true, true},
      {"telemetry set empty", false, false, false, "1.53.0", "", {}, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    project.Write("template.yaml", kRoot);
    project.Write(".corbelix/template.yaml", kRoot);
    FakeSam sam;
    auto env = samEnv(sam);
    env["FAKE_SAM_VERSION"] = c.version;
    env["SAM_CLI_TELEMETRY"] = c.telemetry;
    auto info = stageInfo("SAM", "template.yaml");
    info.UseSamNested = c.samNested;
    info.ParallelBuild = c.parallel;
    info.UseContainer = c.container;
    info.Debug = true;
    auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
    ASSERT_EQ(r.status, 0) << r.err;
    auto runs = buildRuns(sam);
    ASSERT_EQ(runs.size(), 1u);
    Args want = c.samNested ? Args{"build", "--template", ".corbelix/template.yaml", "--region", "eu-west-1",
                                   "--build-dir", ".corbelix/build", "--base-dir", "."}
                            : Args{"build", "--template", ".corbelix/template.yaml", "--region", "eu-west-1",
                                   "--base-dir", ".", "--build-dir", ".corbelix/build"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(runs[0].args, want);
    ASSERT_TRUE(runs[0].env.count("SAM_CLI_TELEMETRY"));
    EXPECT_EQ(runs[0].env["SAM_CLI_TELEMETRY"], c.telemetrySeen);
    EXPECT_EQ(r.out.find(std::string("[DEBUG] Sam Version = v") + c.version + "\n") != std::string::npos,
              c.versionLine)
        << r.out;
    EXPECT_EQ(r.out.find("[DEBUG] Enabling parallel builds\n") != std::string::npos, c.enablingLine) << r.out;
  }
}

TEST(SamBuild, FailingSamEndsTheStageWithItsErrorText) {
  TempDir project;
  project.Write(".corbelix/template.yaml", kRoot);
  FakeSam sam;
  auto env = samEnv(sam);
  env["FAKE_SAM_FAIL"] = "3";
  env["FAKE_SAM_STDERR"] = "Error: no runtime\n";
  auto info = stageInfo("SAM", "template.yaml");
  info.UseSamNested = true;
  auto r = inProject(project.path(), info, [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
  EXPECT_EQ(r.status, 1);
  // Shown as it came, then again in the failure message.
  EXPECT_EQ(r.err.find("Error: no runtime\n"), 0u) << r.err;
  EXPECT_NE(r.err.find("ERROR: stage 'Build' failed: sam build failed: exit status 3\nError: no runtime\n\n"),
            std::string::npos)
      << r.err;
}

// The project's templates and the Setup stage's copies of them.
void writeTree(const TempDir& project, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    project.Write(path, text);
    project.Write(".corbelix/" + path, text);
  }
}

std::string nests(const std::map<std::string, std::string>& children) {
  std::string t = "Resources:\n";
  for (const auto& [id, location] : children)
    t += "  " + id + ":\n    Type: AWS::Serverless::Application\n    Properties:\n      Location: " + location + "\n";
  return t;
}

TEST(OwnNestedBuild, NestedTemplateIsBuiltFirstAndTakesTheDirectorysPlace) {
  TempDir project;
  writeTree(project, {{"template.yaml", nests({{"Child", "nested/child.yaml"}})}, {"nested/child.yaml", kRoot}});
  TempDir built;
  built.Write("code/marker", "built code");
  FakeSam sam;
  auto env = samEnv(sam);
  env["FAKE_SAM_BUILD_FROM"] = built.path();
  auto r = inProject(project.path(), stageInfo("SAM", "template.yaml"),
                     [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
  ASSERT_EQ(r.status, 0) << r.err;

  auto runs = buildRuns(sam);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (Args{"build", "--template", ".corbelix/nested/child.yaml", "--region", "eu-west-1",
                                "--base-dir", "nested", "--build-dir", ".corbelix/build-nested"}));
  EXPECT_EQ(runs[1].args, (Args{"build", "--template", ".corbelix/template.yaml", "--region", "eu-west-1",
                                "--base-dir", ".", "--build-dir", ".corbelix/build"}));

  std::string w = project.path() + "/.corbelix/";
  EXPECT_EQ(project.Read(".corbelix/nested/child.yaml"), kRoot);  // the built template
  EXPECT_EQ(project.Read(".corbelix/nested/code/marker"), "built code");
  EXPECT_FALSE(fs::exists(w + "nested/template.yaml"));
  EXPECT_EQ(project.Read(".corbelix/nested.sav/child.yaml"), kRoot);  // the copy
  EXPECT_FALSE(fs::exists(w + "nested.sav/code"));
  EXPECT_FALSE(fs::exists(w + "build-nested"));
  EXPECT_TRUE(fs::exists(w + "build/template.yaml"));
  EXPECT_TRUE(fs::exists(w + "build/code/marker"));
}

// Setup then Build, twice: the second run replaces the first one's save
// directory and build.
TEST(OwnNestedBuild, ASecondRunAfterSetupBuildsAgain) {
  TempDir project;
  project.Write("template.yaml", nests({{"Child", "nested/child.yaml"}}));
  project.Write("nested/child.yaml", kRoot);
  FakeSam sam;
  auto stages = [](buildV2::StageInfo& i) {
    buildV2::setup(i);
    buildV2::build(i);
  };
  auto first = inProject(project.path(), stageInfo("SAM", "template.yaml"), stages, samEnv(sam));
  ASSERT_EQ(first.status, 0) << first.err;
  project.Write("nested/child.yaml", std::string(kRoot) + "# changed\n");
  auto second = inProject(project.path(), stageInfo("SAM", "template.yaml"), stages, samEnv(sam));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(buildRuns(sam).size(), 4u);
  EXPECT_EQ(project.Read(".corbelix/nested/child.yaml"), std::string(kRoot) + "# changed\n");
  EXPECT_EQ(project.Read(".corbelix/nested.sav/child.yaml"), std::string(kRoot) + "# changed\n");
  EXPECT_FALSE(fs::exists(project.path() + "/.corbelix/nested.sav/nested.sav"));
}

TEST(OwnNestedBuild, TemplateReachedTwiceIsBuiltOnce) {
  TempDir project;
  writeTree(project, {{"template.yaml", nests({{"A", "nested/child.yaml"}, {"B", "nested/child.yaml"}})},
                      {"nested/child.yaml", kRoot}});
  FakeSam sam;
  auto r = inProject(project.path(), stageInfo("SAM", "template.yaml"),
                     [](buildV2::StageInfo& i) { buildV2::build(i); }, samEnv(sam));
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = buildRuns(sam);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args[2], ".corbelix/nested/child.yaml");
  EXPECT_EQ(runs[1].args[2], ".corbelix/template.yaml");
}

// Two templates of one directory, each with a function Fn, and stale build
// output of an earlier run there: the first build's code goes beside its
// template, the second's into a directory of its own that its template
// names; the copies and the stale output are in the save directory.
TEST(OwnNestedBuild, TemplatesOfOneDirectoryKeepTheirOwnBuilds) {
  auto fn = [](const std::string& code) {
    return "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: " + code + "\n";
  };
  TempDir project;
  writeTree(project, {{"template.yaml", nests({{"A", "stacks/a.yaml"}, {"B", "stacks/b.yaml"}})},
                      {"stacks/a.yaml", fn("a-src")},
                      {"stacks/b.yaml", fn("b-src")}});
  project.Write("stacks/a-src/a.js", "a");
  project.Write("stacks/b-src/b.js", "b");
  project.Write(".corbelix/stacks/Fn/old.js", "stale");
  FakeSam sam;
  auto env = samEnv(sam);
  env["FAKE_SAM_ARTIFACTS"] = "1";
  env["FAKE_SAM_NESTED_BUILD"] = "0";
  auto r = inProject(project.path(), stageInfo("SAM", "template.yaml"),
                     [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(buildRuns(sam).size(), 3u);

  std::string w = project.path() + "/.corbelix/";
  EXPECT_EQ(project.Read(".corbelix/stacks/Fn/a.js"), "a");
  EXPECT_NE(project.Read(".corbelix/stacks/a.yaml").find("CodeUri: Fn\n"), std::string::npos);
  EXPECT_EQ(project.Read(".corbelix/stacks/b.yaml.build/Fn/b.js"), "b");
  EXPECT_NE(project.Read(".corbelix/stacks/b.yaml").find("CodeUri: b.yaml.build/Fn\n"), std::string::npos);
  EXPECT_EQ(project.Read(".corbelix/stacks.sav/a.yaml"), fn("a-src"));
  EXPECT_EQ(project.Read(".corbelix/stacks.sav/b.yaml"), fn("b-src"));
  EXPECT_EQ(project.Read(".corbelix/stacks.sav/Fn/old.js"), "stale");
  EXPECT_FALSE(fs::exists(w + "stacks/Fn/old.js"));
  EXPECT_FALSE(fs::exists(w + "build-stacks"));
  // The root's build names the built templates.
  std::string root = project.Read(".corbelix/build/template.yaml");
  EXPECT_NE(root.find("Location: ../stacks/a.yaml\n"), std::string::npos) << root;
  EXPECT_NE(root.find("Location: ../stacks/b.yaml\n"), std::string::npos) << root;
}

// A template beside the root template builds into the root's build
// directory before the root does; the ways up of its nested locations,
// which held from there, are one step shorter from the work directory.
TEST(OwnNestedBuild, TemplateBesideTheRootTemplate) {
  TempDir project;
  writeTree(project, {{"template.yaml", nests({{"Other", "other.yaml"}})},
                      {"other.yaml", nests({{"Deeper", "deeper/c.yaml"}})},
                      {"deeper/c.yaml", kRoot}});
  project.Write("deeper/src/app.js", "c");
  FakeSam sam;
  auto env = samEnv(sam);
  env["FAKE_SAM_ARTIFACTS"] = "1";
  env["FAKE_SAM_NESTED_BUILD"] = "0";
  auto r = inProject(project.path(), stageInfo("SAM", "template.yaml"),
                     [](buildV2::StageInfo& i) { buildV2::build(i); }, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto runs = buildRuns(sam);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].args, (Args{"build", "--template", ".corbelix/other.yaml", "--region", "eu-west-1",
                                "--base-dir", ".", "--build-dir", ".corbelix/build"}));
  EXPECT_NE(project.Read(".corbelix/other.yaml").find("Location: deeper/c.yaml\n"), std::string::npos);
  EXPECT_EQ(project.Read(".corbelix/..sav/other.yaml"), nests({{"Deeper", "deeper/c.yaml"}}));
  EXPECT_EQ(project.Read(".corbelix/deeper/Fn/app.js"), "c");
  EXPECT_NE(project.Read(".corbelix/build/template.yaml").find("Location: ../other.yaml\n"), std::string::npos);
}

TEST(OwnNestedBuild, NestedTemplateOutsideTheProjectIsRefused) {
  TempDir parent;
  std::string root = parent.path() + "/project";
  parent.Write("project/template.yaml", nests({{"Up", "../up.yaml"}}));
  parent.Write("project/.corbelix/template.yaml", nests({{"Up", "../up.yaml"}}));
  parent.Write("up.yaml", kRoot);
  FakeSam sam;
  auto r = inProject(root, stageInfo("SAM", "template.yaml"), [](buildV2::StageInfo& i) { buildV2::build(i); },
                     samEnv(sam));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: stage 'Build' failed: Failed to find the copy of '../up.yaml': the path '../up.yaml' "
                       "leads out of .corbelix\n\n"),
            std::string::npos)
      << r.err;
}

TEST(BuildAction, UnknownFrameworkOnlySaysSo) {
  TempDir project;
  auto r = inProject(project.path(), stageInfo("sam", "template.yaml"),
                     [](buildV2::StageInfo& i) { buildV2::build(i); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Unknown framework 'sam' - no default actions available\n");
  EXPECT_FALSE(fs::exists(project.path() + "/.corbelix"));
}

}  // namespace
