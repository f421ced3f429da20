// corbelix init.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "stack_fixture.h"

namespace {

using stacktest::FakeReply;

const char* const templateText = "AWSTemplateFormatVersion: 2010-09-09\nTransform: AWS::Serverless-2016-10-31\n";
const char* const gitignoreText = ".corbelix\n.aws-sam\n";
const char* const deploySpecText =
    "stages:\n"
    "  setup:\n"
    "  - corbelix deploy-stage setup\n"
    "  build:\n"
    "  - corbelix deploy-stage build\n"
    "  addIntegrations:\n"
    "  - corbelix deploy-stage add-integrations\n"
    "  - corbelix deploy-stage add-environment-context\n"
    "  package:\n"
    "  - corbelix deploy-stage package\n"
    "  submitChangeSet:\n"
    "  - corbelix deploy-stage submit-change-set\n"
    "  executeChangeSet:\n"
    "  - corbelix deploy-stage execute-change-set\n";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

class Init : public stacktest::StackCommand {
 protected:
  void SetUp() override {
    StackCommand::SetUp();
    dir = work.path() + "/proj";
    std::filesystem::create_directory(dir);
  }
  testsupport::TempDir work;
  std::string dir;
};

TEST_F(Init, NonInteractiveWritesTheStarterFiles) {
  auto r = run({"init", "--non-interactive"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "New project proj created.\n");
  EXPECT_EQ(work.Read("proj/template.yaml"), templateText);
  EXPECT_EQ(work.Read("proj/.gitignore"), gitignoreText);
  EXPECT_EQ(work.Read("proj/.corbelix-config.yaml"), "stack-name: proj\ntemplate-path: template.yaml\n");
  EXPECT_FALSE(exists(dir + "/corbelix.deployspec.yaml"));
  // Created as 0666 less the file-creation mask.
  mode_t mask = ::umask(022);
  ::umask(mask);
  for (const char* f : {"template.yaml", ".gitignore", ".corbelix-config.yaml"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << f;
  }
}

// A file that cannot be written whole is not left half written, and the run
// ends with the error.
TEST_F(Init, AFileThatCannotBeWrittenWholeEndsTheRunAndLeavesNothing) {
  // No file may grow beyond 40 bytes, and template.yaml has 75; with SIGXFSZ
  // ignored the limit is a write error.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  testsupport::RunOptions o;
  o.program = "/usr/bin/prlimit";
  o.args = {"--fsize=40", testsupport::CorbelixBinary(), "init", "--non-interactive"};
  o.env = env();
  o.home = home.path();
  o.cwd = dir;
  auto r = testsupport::Run(o);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to create template.yaml: write template.yaml: File too large\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Init, PreExistingFilesStopTheRunInOrder) {
  struct Case {
    std::string present;
    int status;
    std::vector<std::string> written;  // files the run wrote
  };
  const std::vector<Case> cases = {
      {"template.yaml", 1, {}},
      {".gitignore", 1, {"template.yaml"}},
      {".corbelix-config.yaml", 0, {"template.yaml", ".gitignore"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    work.Write("proj/" + c.present, "old: 1\n");
    auto r = run({"init", "--non-interactive"}, {}, dir);
    EXPECT_EQ(r.status, c.status) << c.present;
    EXPECT_EQ(r.out, c.present + " exists in this directory\n");
    EXPECT_EQ(work.Read("proj/" + c.present), "old: 1\n");
    for (const char* f : {"template.yaml", ".gitignore", ".corbelix-config.yaml"}) {
      bool written = std::find(c.written.begin(), c.written.end(), f) != c.written.end();
      if (f != c.present) {
        EXPECT_EQ(exists(dir + "/" + f), written) << c.present << " " << f;
      }
    }
  }
}

// The project's own settings name no new directory: a second run in the
// project stops at the first file, and a directory below it is a project
// of its own name.
TEST_F(Init, AgainInsideAProject) {
  ASSERT_EQ(run({"init", "--non-interactive"}, {}, dir).status, 0);
  std::string config = work.Read("proj/.corbelix-config.yaml");
  work.Write("proj/template.yaml", "mine\n");

  auto again = run({"init", "--non-interactive"}, {}, dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "template.yaml exists in this directory\n");
  EXPECT_FALSE(exists(dir + "/proj"));
  EXPECT_EQ(work.Read("proj/template.yaml"), "mine\n");
  EXPECT_EQ(work.Read("proj/.corbelix-config.yaml"), config);

  std::filesystem::create_directory(dir + "/sub");
  auto below = run({"init", "--non-interactive"}, {}, dir + "/sub");
  EXPECT_EQ(below.status, 0) << below.err;
  EXPECT_EQ(below.out, "New project sub created.\n");
  EXPECT_EQ(work.Read("proj/sub/.corbelix-config.yaml"), "stack-name: sub\ntemplate-path: template.yaml\n");
  EXPECT_EQ(work.Read("proj/sub/template.yaml"), templateText);
  EXPECT_FALSE(exists(dir + "/sub/proj"));
}

TEST_F(Init, StackNameDirectory) {
  auto r = run({"init", "-n", "demo", "--non-interactive"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat((dir + "/demo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(work.Read("proj/demo/.corbelix-config.yaml"), "stack-name: demo\ntemplate-path: template.yaml\n");
  EXPECT_EQ(work.Read("proj/demo/template.yaml"), templateText);

  auto again = run({"init", "-n", "demo", "--non-interactive"}, {}, dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Failed to create directory: "), std::string::npos) << again.err;

  // The flag's environment variable names it too.
  auto fromEnv = run({"init", "--non-interactive"}, {{"CORBELIX_STACK_NAME", "envdemo"}}, dir);
  EXPECT_EQ(fromEnv.status, 0) << fromEnv.err;
  EXPECT_EQ(work.Read("proj/envdemo/.corbelix-config.yaml"), "stack-name: envdemo\ntemplate-path: template.yaml\n");
}

TEST_F(Init, AStackNameWithColonSpaceReadsBackIntact) {
  auto r = run({"init", "-n", "my: app", "--non-interactive"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "New project my: app created.\n");
  // The project settings give the name to a later command.
  service.On("GET", "/stacks/org1/*", FakeReply::Json(R"({"name":"x"})"));
  auto show = run({"repository"}, {}, dir + "/my: app");
  EXPECT_EQ(show.status, 0) << show.err;
  auto gets = service.RequestsTo("GET", "/stacks/org1/my:%20app");
  auto all = calls();
  EXPECT_EQ(gets.size(), 1u) << (all.empty() ? "" : all.back());
}

// A folder whose name YAML 1.1 (the settings reader's) takes for a boolean,
// a null or a number: the name is written quoted and read back as the name.
TEST_F(Init, AStackNameThatLooksLikeAnotherTypeReadsBackAsTheName) {
  service.On("GET", "/stacks/org1/*", FakeReply::Json(R"({"name":"x"})"));
  for (std::string name : {"yes", "on", "y", "no", "Off", "null", "012", "1:20", "1_000"}) {
    SCOPED_TRACE(name);
    std::string folder = work.path() + "/" + name;
    std::filesystem::create_directory(folder);
    auto r = run({"init", "--non-interactive"}, {}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(work.Read(name + "/.corbelix-config.yaml"),
              "stack-name: \"" + name + "\"\ntemplate-path: template.yaml\n");
    auto show = run({"repository"}, {}, folder);
    EXPECT_EQ(show.status, 0) << show.err;
    auto all = calls();
    EXPECT_EQ(service.RequestsTo("GET", "/stacks/org1/" + name).size(), 1u) << (all.empty() ? "" : all.back());
  }
}

TEST_F(Init, InteractivePrompts) {
  auto named = runOnPty({"init"}, {{"stack name: (proj)", "api\r"}}, {}, dir);
  EXPECT_EQ(named.status, 0) << named.output;
  EXPECT_NE(named.output.find("New project api created."), std::string::npos);
  EXPECT_EQ(work.Read("proj/.corbelix-config.yaml"), "stack-name: api\ntemplate-path: template.yaml\n");

  // Overwrite declined, then accepted with the directory's name kept.
  auto declined = runOnPty({"init"}, {{"template.yaml exists in this directory -- overwrite?", "n\r"}}, {}, dir);
  EXPECT_EQ(declined.status, 1);
  auto kept = runOnPty({"init"},
                       {{"template.yaml exists in this directory -- overwrite?", "y\r"},
                        {".gitignore exists in this directory -- overwrite?", "y\r"},
                        {".corbelix-config.yaml exists in this directory -- overwrite?", "y\r"},
                        {"stack name: (proj)", "\r"}},
                       {}, dir);
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(work.Read("proj/.corbelix-config.yaml"), "stack-name: proj\ntemplate-path: template.yaml\n");
}

TEST_F(Init, DeploySpec) {
  auto r = run({"init", "--deploy-spec", "-n", "ignored", "--non-interactive"}, {}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(work.Read("proj/corbelix.deployspec.yaml"), deploySpecText);
  EXPECT_FALSE(exists(dir + "/ignored"));
  EXPECT_FALSE(exists(dir + "/template.yaml"));

  work.Write("proj/corbelix.deployspec.yaml", "mine\n");
  auto present = run({"init", "--deploy-spec", "--non-interactive"}, {}, dir);
  EXPECT_EQ(present.status, 0);
  EXPECT_EQ(present.out, "corbelix.deployspec.yaml exists in this directory\n");
  EXPECT_EQ(work.Read("proj/corbelix.deployspec.yaml"), "mine\n");
}

}  // namespace
