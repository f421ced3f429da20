// Signals that end a command through the built binary: the clean-up runs,
// a running tool gets the signal first, a local deployment is reported as
// failed, and the status is 128 + the signal's number.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "background_process.h"
#include "env_fixture.h"
#include "fake_sam.h"
#include "local_deploy_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True once no process of the group is left (the leader was reaped); a
// tool's own children may take a moment to follow it.
bool groupGone(pid_t group) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class InterruptedEdit : public envtest::EnvCommand {};

// The editor is open when the signal comes: it gets the signal, and the
// temporary file with the parameters is removed.
TEST_F(InterruptedEdit, RemovesTheTemporaryFileAndHandsTheSignalToTheEditor) {
  service.On("GET", "/environments/org1/dev/config", testsupport::FakeReply::Json(R"({"password":"hunter2"})"));
  std::string ed = home.Write("bin/ed",
                              "#!/bin/sh\n"
                              "trap 'kill $!; echo got > \"$HOME/editor-signal\"; exit 143' TERM INT HUP\n"
                              "echo \"editing $1\"\n"
                              "sleep 300 & wait\n",
                              0755);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    testsupport::TempDir tmp;
    fs::remove(home.path() + "/editor-signal");
    testsupport::BackgroundProcess p({"env", "parameters", "edit", "-e", "dev", "--editor", ed},
                                     env({{"TMPDIR", tmp.path()}}), home.path(), home.path());
    ASSERT_TRUE(p.WaitOut("editing ", 60s)) << p.Out() << p.Err();
    ASSERT_FALSE(testsupport::FilesUnder(tmp.path()).empty());
    ::kill(p.Pid(), sig);
    EXPECT_EQ(p.WaitExit(60s), 128 + sig) << p.Err();
    EXPECT_TRUE(testsupport::FilesUnder(tmp.path()).empty()) << sig;
    EXPECT_TRUE(fs::exists(home.path() + "/editor-signal")) << sig;
  }
}

// SIGKILL, as an out-of-memory kill sends it, while the editor is open:
// nothing can be removed then, so the next run of any command removes the
// document with its secrets; an edit kept on purpose stays.
TEST_F(InterruptedEdit, TheNextRunRemovesWhatAKilledEditLeft) {
  service.On("GET", "/environments/org1/dev/config", testsupport::FakeReply::Json(R"({"password":"hunter2"})"));
  std::string ed = home.Write("bin/ed",
                              "#!/bin/sh\n"
                              "echo $$ > \"$HOME/editor-pid\"\n"
                              "echo \"editing $1\"\n"
                              "exec sleep 300\n",
                              0755);
  testsupport::TempDir tmp;
  std::string kept = tmp.path() + "/corbelix-" + std::to_string(::geteuid()) + "/corbelixKEPT01";
  testsupport::BackgroundProcess p({"env", "parameters", "edit", "-e", "dev", "--editor", ed},
                                   env({{"TMPDIR", tmp.path()}}), home.path(), home.path());
  ASSERT_TRUE(p.WaitOut("editing ", 60s)) << p.Out() << p.Err();
  ::kill(p.Pid(), SIGKILL);
  EXPECT_EQ(p.WaitExit(60s), 128 + SIGKILL);
  pid_t editor = std::stoi(home.Read("editor-pid"));
  ::kill(editor, SIGKILL);
  std::vector<std::string> left = testsupport::FilesUnder(tmp.path());
  ASSERT_EQ(left.size(), 2u);  // the document and its run's lock
  std::string out = p.Out();
  std::string doc = out.substr(out.find("editing ") + 8);
  doc = doc.substr(0, doc.find('\n'));
  EXPECT_NE(std::find(left.begin(), left.end(), doc), left.end()) << doc;
  home.Write("kept-copy", "{}");
  fs::copy_file(home.path() + "/kept-copy", kept);

  testsupport::RunOptions o;
  o.args = {"version"};
  o.env = env({{"TMPDIR", tmp.path()}});
  o.home = home.path();
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::FilesUnder(tmp.path()), std::vector<std::string>{kept});
}

class InterruptedLocalDeploy : public testsupport::LocalDeployFixture {
 protected:
  void SetUp() override {
    startPeers();
    service.On("POST", "/stacks/org1/app/preparelocal", testsupport::FakeReply::Json(testsupport::PrepareReply(true)));
    project.Write("template.yaml",
                  "Transform: AWS::Serverless-2016-10-31\n"
                  "Resources:\n  Fn:\n    Type: AWS::Serverless::Function\n    Properties:\n"
                  "      CodeUri: src\n      Handler: app.handler\n      Runtime: nodejs18.x\n");
    project.Write("src/app.js", "exports.handler = async () => 1;\n");
  }
  testsupport::FakeSam sam;
};

// SIGTERM alone, as CI runners and `timeout` send it, or SIGHUP, while the
// build runs a process of its own that the one the program started leaves
// running when it is signalled: a builder under sam (pip, npm), a command
// of a stage override script. Everything ends, nothing of the run is left,
// and the service hears that the deployment failed because it was
// interrupted.
TEST_F(InterruptedLocalDeploy, EndsTheBuildWithWhatItStartedAndReportsTheFailure) {
  const std::string builderPid = project.path() + "/builder.pid";
  struct Case {
    std::string name;
    bool samBuilds;  // else a PreBuild override script runs the builder
  };
  for (const Case& c : {Case{"sam's builder", true}, Case{"an override script's command", false}}) {
    fs::remove_all(project.path() + "/deployHooks");
    if (!c.samBuilds)
      project.Write("deployHooks/corbelix.prebuild.sh",
                    "#!/bin/sh\nsleep 600 </dev/null >/dev/null 2>&1 &\n"
                    "echo $! > '" + builderPid + ".part' && mv '" + builderPid + ".part' '" + builderPid + "'\nwait\n",
                    0755);
    for (int sig : {SIGTERM, SIGHUP}) {
      const std::string name = std::string("SIG") + ::sigabbrev_np(sig);
      SCOPED_TRACE(c.name + ", " + name);
      sam.ClearRuns();
      service.ClearRequests();
      fs::remove(builderPid);
      testsupport::EnvOverrides e = env(sam.BinDir());
      e["FAKE_SAM_RECORD_DIR"] = *sam.Env()["FAKE_SAM_RECORD_DIR"];
      if (c.samBuilds) e["FAKE_SAM_BUILDER"] = builderPid;
      testsupport::BackgroundProcess p(
          {"deploy", "-n", "app", "-e", "prod", "--strategy", "local", "--non-interactive", "-t", "template.yaml"}, e,
          project.path(), project.path());
      for (auto until = std::chrono::steady_clock::now() + 120s; !fs::exists(builderPid);) {
        ASSERT_TRUE(p.Running()) << p.Out() << p.Err();
        ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Out() << p.Err();
        std::this_thread::sleep_for(20ms);
      }
      const pid_t builder = std::stoi(project.Read("builder.pid"));
      ASSERT_TRUE(testsupport::ProcessRuns(builder));
      ::kill(p.Pid(), sig);
      EXPECT_EQ(p.WaitExit(60s), 128 + sig) << p.Out() << p.Err();
      EXPECT_FALSE(testsupport::ProcessRuns(builder));
      if (testsupport::ProcessRuns(builder)) ::kill(builder, SIGKILL);
      EXPECT_TRUE(groupGone(p.Pid()));
      if (c.samBuilds) {
        ASSERT_FALSE(sam.Runs().empty());
        EXPECT_EQ(sam.Runs().back().args.at(0), "build");
        if (sig == SIGTERM) EXPECT_EQ(sam.Runs().back().signal, "TERM");
      }

      auto reports = service.RequestsTo("PUT", "/stacks/org1/app/preparelocal/tag-1");
      ASSERT_EQ(reports.size(), 1u);
      auto body = nlohmann::json::parse(reports[0].body);
      EXPECT_EQ(body["status"], "failed");
      EXPECT_EQ(body["message"], "Deployment interrupted by signal " + name);
    }
  }
}

}  // namespace
