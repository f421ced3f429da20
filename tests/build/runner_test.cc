// The phase runner of the in-process local build: the stage information
// document, the phase order in both nesting modes through override scripts
// for every phase, the start, skip and failure texts, and the failed-prepare
// report.
#include "build/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../corbelixApi/api_fixture.h"
#include "build_fixture.h"
#include "cli_runner.h"
#include "build/stage_document.h"
#include "fatal/colour.h"
#include "fork_runner.h"

namespace {

using testsupport::FakeReply;

const char* const kPhases[] = {"PreBuild",
                               "ConvertEdgeFunctions",
                               "ConvertContainerFunctions",
                               "Build",
                               "PostBuild",
                               "PrePackage",
                               "Package",
                               "RestoreContainerFunctions",
                               "RestoreEdgeFunctions",
                               "PostPackage",
                               "PreSubmitChangeset",
                               "SubmitChangeset",
                               "PostSubmitChangeset"};

using buildtest::sampleStage;

// The document of sampleStage() for one template.
std::string sampleDocument(const std::string& templatePath, bool top) {
  return R"({"stackName":"app","environmentName":"prod","EphemeralID":"","templatePath":")" + templatePath +
         R"(","region":"us-east-1","startTime":"2021-03-04T05:06:07Z","s3BucketName":"assets-1",)"
         R"("s3BucketNameUsEast1":"assets-ue1","isNewCloudFormationStack":true,"cloudFormationStackName":"app-prod",)"
         R"("isTopLevel":)" +
         (top ? "true" : "false") +
         R"(,"awsProfile":"","awsAccountId":"123456789012","awsAccessKeyId":"AKIDTEST",)"
         R"("awsSecretAccessKey":"secret","awsSessionToken":"tok"})";
}

// The document as an override script's argument: the secret key and the
// token stay off the command line, which every local user can read.
std::string scriptDocument(const std::string& templatePath, bool top) {
  std::string d = sampleDocument(templatePath, top);
  const std::string keys = R"("awsSecretAccessKey":"secret","awsSessionToken":"tok")";
  return d.replace(d.find(keys), keys.size(), R"("awsSecretAccessKey":"","awsSessionToken":null)");
}

TEST(StageDocument, Golden) {
  build::StageInfo keys = sampleStage();
  keys.EphemeralID = "eph<1>&";
  keys.TemplatePath = "api/<t>.yaml";
  keys.IsTopLevel = true;
  build::StageInfo profile = sampleStage();
  profile.AwsProfile = "dev";
  profile.AwsAccessKeyID.clear();
  profile.AwsSecretAccessKey.clear();
  profile.AwsSessionToken.reset();
  build::StageInfo emptyToken = sampleStage();
  emptyToken.AwsSessionToken = "";
  struct {
    const char* name;
    build::StageInfo stage;
    std::string want;
  } cases[] = {
      {"KeysAndEscapes", keys,
       R"({"stackName":"app","environmentName":"prod","EphemeralID":"eph\u003c1\u003e\u0026",)"
       R"("templatePath":"api/\u003ct\u003e.yaml","region":"us-east-1","startTime":"2021-03-04T05:06:07Z",)"
       R"("s3BucketName":"assets-1","s3BucketNameUsEast1":"assets-ue1","isNewCloudFormationStack":true,)"
       R"("cloudFormationStackName":"app-prod","isTopLevel":true,"awsProfile":"","awsAccountId":"123456789012",)"
       R"("awsAccessKeyId":"AKIDTEST","awsSecretAccessKey":"secret","awsSessionToken":"tok"})"},
      {"Profile", profile,
       R"({"stackName":"app","environmentName":"prod","EphemeralID":"","templatePath":"template.yaml",)"
       R"("region":"us-east-1","startTime":"2021-03-04T05:06:07Z","s3BucketName":"assets-1",)"
       R"("s3BucketNameUsEast1":"assets-ue1","isNewCloudFormationStack":true,"cloudFormationStackName":"app-prod",)"
       R"("isTopLevel":false,"awsProfile":"dev","awsAccountId":"123456789012","awsAccessKeyId":"",)"
       R"("awsSecretAccessKey":"","awsSessionToken":null})"},
      {"EmptyTokenIsNotNull", emptyToken, sampleDocument("template.yaml", false)},
  };
  cases[2].want.replace(cases[2].want.find("\"tok\""), 5, "\"\"");
  for (const auto& c : cases) EXPECT_EQ(build::EncodeStageInfo(c.stage).value(), c.want) << c.name;
}

TEST(CutWorkDir, OnlyPathsInsideTheWorkDirectory) {
  struct {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {".corbelix/template.yaml", "template.yaml"},
      {".corbelix/src/app.yaml", "src/app.yaml"},
      {"template.yaml", nullptr},
      {".corbelix/", nullptr},
      {".corbelix", nullptr},
      {"", nullptr},
      {".corbelixx/template.yaml", nullptr},
      {"src/.corbelix/t.yaml", nullptr},
  };
  for (const auto& c : cases) {
    auto r = build::cutWorkDir(c.in);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_NE(r.error().message.find(c.in), std::string::npos) << r.error().message;
    }
  }
}

// A project whose top template nests api/template.yaml, which nests
// shared/db.yaml through two resources; every phase has an override script
// that appends "<phase> <document> <secret key>/<token>" to $RECORD (the
// keys from its environment), and the Package script
// leaves its document as the packaged template.
class Phases : public ::testing::Test {
 protected:
  Phases() {
    dir.Write("template.yaml",
              "Resources:\n  Api:\n    Type: AWS::Serverless::Application\n    Properties:\n"
              "      Location: api/template.yaml\n");
    dir.Write("api/template.yaml",
              "Resources:\n  Db1:\n    Type: AWS::CloudFormation::Stack\n    Properties:\n"
              "      TemplateURL: ../shared/db.yaml\n"
              "  Db2:\n    Type: AWS::Serverless::Application\n    Properties:\n"
              "      Location: ../shared/db.yaml\n");
    dir.Write("shared/db.yaml", "Resources:\n  Topic:\n    Type: AWS::SNS::Topic\n");
    for (const char* f : {"template.yaml", "api/template.yaml", "shared/db.yaml"})
      dir.Write(std::string(".corbelix/") + f, "work copy\n");
    for (const char* phase : kPhases) {
      std::string body = std::string("#!/bin/sh\nprintf '%s %s %s/%s\\n' ") + phase +
                         " \"$1\" \"$AWS_SECRET_ACCESS_KEY\" \"$AWS_SESSION_TOKEN\" >> \"$RECORD\"\n";
      if (std::string(phase) == "Package")
        body += "mkdir -p .aws-sam/build && printf '%s' \"$1\" > .aws-sam/build/packaged-template.yaml\n";
      std::string lower = phase;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string script = "deployHooks/corbelix." + lower;
      dir.Write(script, body, 0755);
      setField(all, phase, script);
    }
  }

  static void setField(build::BuildStages& s, const std::string& phase, const std::string& v) {
    std::string* fields[] = {&s.PreBuild,
                             &s.ConvertEdgeFunctions,
                             &s.ConvertContainerFunctions,
                             &s.Build,
                             &s.PostBuild,
                             &s.PrePackage,
                             &s.Package,
                             &s.RestoreContainerFunctions,
                             &s.RestoreEdgeFunctions,
                             &s.PostPackage,
                             &s.PreSubmitChangeset,
                             &s.SubmitChangeset,
                             &s.PostSubmitChangeset};
    for (size_t i = 0; i < 13; ++i)
      if (phase == kPhases[i]) *fields[i] = v;
  }

  // Runs fn in a child in the project with the record file and a fresh
  // stage record; fn returns 0 when its own checks hold.
  testsupport::RunResult child(bool buildOnlyRun, const std::function<int()>& fn) {
    testsupport::ForkOptions o;
    o.cwd = dir.path();
    o.env["RECORD"] = dir.path() + "/record";
    o.env["SHELL"] = "/bin/sh";
    o.env["CORBELIX_CODEBUILD_TOKEN"] = std::nullopt;
    return testsupport::RunForked(
        [&] {
          fatal::SetColourEnabled(false);
          build::BuildRun& run = buildtest::ChildRun();
          run = build::BuildRun{};
          run.buildOnly = buildOnlyRun;
          *run.info.Stage = sampleStage();
          return fn();
        },
        o);
  }

  // The recorded lines as "<phase> <document> <secret key>/<token>".
  std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::string text;
    try {
      text = dir.Read("record");
    } catch (...) {
      return lines;
    }
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      lines.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    return lines;
  }

  static void add(std::vector<std::string>& want, std::initializer_list<const char*> phases, const std::string& path,
                  bool top) {
    for (const char* p : phases) want.push_back(std::string(p) + " " + scriptDocument(path, top) + " secret/tok");
  }

  testsupport::TempDir dir;
  build::BuildStages all;
};

constexpr std::initializer_list<const char*> kBuildPhases = {"PreBuild", "ConvertEdgeFunctions",
                                                             "ConvertContainerFunctions", "Build", "PostBuild"};
constexpr std::initializer_list<const char*> kPackagePhases = {"PrePackage", "Package", "RestoreContainerFunctions",
                                                               "RestoreEdgeFunctions", "PostPackage"};

TEST_F(Phases, OwnNestingRunsEachDistinctTemplateChildrenFirst) {
  auto r = child(false, [&] {
    platform::Status st = build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", all);
    if (!st.ok()) return 98;
    const build::StageInfo& s = *buildtest::ChildRun().info.Stage;
    return s.TemplatePath == "template.yaml" && s.IsTopLevel && buildtest::ChildRun().info.ResourcePath == "/" ? 0 : 99;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  for (auto [path, top] : {std::pair{"shared/db.yaml", false}, {"api/template.yaml", false}, {"template.yaml", true}}) {
    add(want, kBuildPhases, path, top);
    add(want, kPackagePhases, path, top);
  }
  EXPECT_EQ(recorded(), want);
  // Each nested template's work copy holds its packaged form; the top's
  // stays as it was.
  EXPECT_EQ(dir.Read(".corbelix/shared/db.yaml"), scriptDocument("shared/db.yaml", false));
  EXPECT_EQ(dir.Read(".corbelix/api/template.yaml"), scriptDocument("api/template.yaml", false));
  EXPECT_EQ(dir.Read(".corbelix/template.yaml"), "work copy\n");
  EXPECT_NE(r.out.find("\nPackage Phase: Starting for template 'shared/db.yaml'...\n"
                       "Package Phase: Executing deployHooks/corbelix.package...\n\nPackage Phase: Succeeded\n\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Phases, OwnNestingBuildOnlyStopsBeforeThePackagePhases) {
  auto r =
      child(true, [&] { return build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", all).ok() ? 0 : 98; });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  add(want, kBuildPhases, "shared/db.yaml", false);
  add(want, kBuildPhases, "api/template.yaml", false);
  add(want, kBuildPhases, "template.yaml", true);
  EXPECT_EQ(recorded(), want);
  EXPECT_EQ(dir.Read(".corbelix/shared/db.yaml"), "work copy\n");
}

TEST_F(Phases, SamNestingRunsBuildOnceAndTheOthersPerResource) {
  auto r = child(false, [&] { return build::runSamNested(buildtest::ChildRun(), "template.yaml", all).ok() ? 0 : 98; });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  // PreBuild sees the stage information as the driver filled it.
  add(want, {"PreBuild"}, "template.yaml", false);
  // The shared template comes once per nesting resource.
  for (auto [path, top] : {std::pair{"shared/db.yaml", false},
                           {"shared/db.yaml", false},
                           {"api/template.yaml", false},
                           {"template.yaml", true}})
    add(want, {"ConvertEdgeFunctions", "ConvertContainerFunctions"}, path, top);
  add(want, {"Build", "PostBuild"}, "template.yaml", true);
  for (auto [path, top] : {std::pair{"shared/db.yaml", false},
                           {"shared/db.yaml", false},
                           {"api/template.yaml", false},
                           {"template.yaml", true}})
    add(want, kPackagePhases, path, top);
  EXPECT_EQ(recorded(), want);
  // The sam tool packages nested templates itself: no work copy changes.
  EXPECT_EQ(dir.Read(".corbelix/shared/db.yaml"), "work copy\n");
}

TEST_F(Phases, SamNestingBuildOnlyWalksTheProjectTemplate) {
  auto r = child(true, [&] {
    buildtest::ChildRun().info.Stage->TemplatePath = ".corbelix/template.yaml";
    return build::runSamNested(buildtest::ChildRun(), ".corbelix/template.yaml", all).ok() ? 0 : 98;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> want;
  add(want, {"PreBuild"}, ".corbelix/template.yaml", false);
  for (auto [path, top] : {std::pair{"shared/db.yaml", false},
                           {"shared/db.yaml", false},
                           {"api/template.yaml", false},
                           {"template.yaml", true}})
    add(want, {"ConvertEdgeFunctions", "ConvertContainerFunctions"}, path, top);
  add(want, {"Build", "PostBuild"}, "template.yaml", true);
  EXPECT_EQ(recorded(), want);
}

TEST_F(Phases, StartSkipAndSucceedTexts) {
  build::BuildStages only;
  only.Build = all.Build;
  auto r = child(true, [&] {
    build::StageInfo& s = *buildtest::ChildRun().info.Stage;
    s.IsTopLevel = true;
    build::runStage(buildtest::ChildRun(), "PostBuild", nullptr, only, "template.yaml", s, nullptr);
    build::runStage(buildtest::ChildRun(), "Build", nullptr, only, "template.yaml", s, nullptr);
    s.IsTopLevel = false;
    fatal::SetColourEnabled(true);
    build::runStage(buildtest::ChildRun(), "Build", nullptr, only, "api/template.yaml", s, nullptr);
    int ran = 0;
    build::runStage(
        buildtest::ChildRun(), "PrePackage",
        [&](build::BuildRun&, build::StageInfo&, const std::shared_ptr<aws::Session>&) { ++ran; }, only,
        "api/template.yaml", s, nullptr);
    return ran == 1 ? 0 : 99;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nPostBuild Phase: Skipping\n"
            "\nBuild Phase: Starting...\nBuild Phase: Executing deployHooks/corbelix.build...\n"
            "\nBuild Phase: Succeeded\n\n"
            "\x1b[36m\nBuild Phase: Starting for template 'api/template.yaml'...\n\x1b[0m"
            "Build Phase: Executing deployHooks/corbelix.build...\n\nBuild Phase: Succeeded\n\n"
            "\x1b[36m\nPrePackage Phase: Starting for template 'api/template.yaml'...\n\x1b[0m"
            "\nPrePackage Phase: Succeeded\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Phases, WalkErrorsAreReturnedAndPrintedAsPreBuildFailures) {
  dir.Write("template.yaml",
            "Resources:\n  Gone:\n    Type: AWS::Serverless::Application\n    Properties:\n"
            "      Location: missing.yaml\n");
  auto r = child(true, [&] {
    platform::Status st = build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", all);
    if (st.ok()) return 98;
    build::handlePrebuildError(buildtest::ChildRun(), st.error(), "", {});
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: PreBuild phase failed: : ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("missing.yaml"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
  EXPECT_TRUE(recorded().empty());
}

TEST_F(Phases, NestedTemplateWithoutPackagedOutputFailsInPostPackage) {
  dir.Write("deployHooks/corbelix.package", "#!/bin/sh\nexit 0\n", 0755);
  auto r = child(true, [&] {
    buildtest::ChildRun().buildOnly = false;
    buildtest::ChildRun().info.OrgID = "org1";
    // An unreachable service: the report's failure comes after the text.
    // Its update check goes to loopback too.
    ::setenv("_CORBELIX_API_BASE", "http://127.0.0.1:1", 1);
    ::setenv("_CORBELIX_UPDATE_HOST", "http://127.0.0.1:1", 1);
    (void)build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", all);
    return 98;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: PostPackage phase failed: Failed to open '.aws-sam/build/packaged-template.yaml': "
                        "open .aws-sam/build/packaged-template.yaml: No such file or directory\n\n",
                        0),
            0u)
      << r.err;
}

// A packaged template that cannot be copied whole (no file may grow past
// 64 KiB here) fails the phase and leaves the work copy as it was.
TEST_F(Phases, APackagedTemplateThatCannotBeCopiedWholeLeavesTheWorkCopy) {
  dir.Write("deployHooks/corbelix.package", "#!/bin/sh\nexit 0\n", 0755);
  dir.Write(".aws-sam/build/packaged-template.yaml", "Resources: {}\n# " + std::string(200000, 'x') + "\n");
  auto r = child(true, [&] {
    buildtest::ChildRun().buildOnly = false;
    buildtest::ChildRun().info.OrgID = "org1";
    ::setenv("_CORBELIX_API_BASE", "http://127.0.0.1:1", 1);
    ::setenv("_CORBELIX_UPDATE_HOST", "http://127.0.0.1:1", 1);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)build::runCorbelixNested(buildtest::ChildRun(), "template.yaml", all);
    return 98;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: PostPackage phase failed: Failed to copy to '.corbelix/shared/db.yaml': "
                        "write .corbelix/shared/db.yaml: File too large\n",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(dir.Read(".corbelix/shared/db.yaml"), "work copy\n");
  for (auto& e : std::filesystem::directory_iterator(dir.path() + "/.corbelix/shared"))
    EXPECT_EQ(e.path().filename().string(), "db.yaml");
}

// A failing override against the fake service.
class FailingOverride : public apitest::SignedInApiTest {
 protected:
  void SetUp() override {
    apitest::SignedInApiTest::SetUp();
    script = project.Write("deployHooks/corbelix.build", "#!/bin/sh\necho boom >&2\nexit 3\n", 0755);
    fake.On("PUT", "/stacks/org1/app/preparelocal/tag1", FakeReply::Json("{}"));
  }
  testsupport::RunResult run(bool buildOnlyRun) {
    testsupport::ForkOptions o;
    o.cwd = project.path();
    o.env["SHELL"] = std::nullopt;
    return testsupport::RunForked(
        [&] {
          fatal::SetColourEnabled(true);
          buildtest::ChildRun().buildOnly = buildOnlyRun;
          buildtest::ChildRun().info = build::ExtendedStageInfo{};
          buildtest::ChildRun().info.OrgID = "org1";
          buildtest::ChildRun().info.DeploymentTag = "tag1";
          *buildtest::ChildRun().info.Stage = sampleStage();
          buildtest::ChildRun().info.Stage->IsTopLevel = true;
          build::BuildStages o;
          o.Build = "deployHooks/corbelix.build";
          build::runStage(buildtest::ChildRun(), "Build", nullptr, o, "template.yaml",
                          *buildtest::ChildRun().info.Stage, nullptr);
          return 98;
        },
        o);
  }
  testsupport::TempDir project;
  std::string script;
};

const char kFailureText[] = "ERROR: Build phase failed: Override script failed: exit status 3\nboom\n\n";

TEST_F(FailingOverride, PrintsInBoldRedAndReportsOnce) {
  auto r = run(false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nBuild Phase: Starting...\nBuild Phase: Executing deployHooks/corbelix.build...\n");
  EXPECT_EQ(r.err, std::string("boom\n\x1b[31;1m") + kFailureText + "\x1b[0m");
  auto reports = fake.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reports[0].body),
            (nlohmann::json{{"status", "failed"}, {"environment", "prod"}, {"message", kFailureText}}));
}

TEST_F(FailingOverride, BuildOnlyReportsNothing) {
  auto r = run(true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("boom\n\x1b[31;1m") + kFailureText + "\x1b[0m");
  EXPECT_TRUE(fake.ServiceRequests().empty());
}

}  // namespace
