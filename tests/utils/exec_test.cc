#include "utils/exec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>

#include "background_process.h"
#include "cli_runner.h"

namespace {

utils::Cmd sh(const std::string& script) { return utils::execWrapper->Command("sh", {"-c", script}); }

TEST(Exec, CommandDescribesTheChildWithoutStartingIt) {
  utils::Cmd c = utils::execWrapper->Command("sam", {"build", "--use-container"});
  EXPECT_EQ(c.Path, "sam");
  EXPECT_EQ(c.Args, (std::vector<std::string>{"sam", "build", "--use-container"}));
  EXPECT_EQ(c.Pid(), -1);
  EXPECT_EQ(c.String(), "sam build --use-container");
}

TEST(Exec, OutputStatusesAndErrors) {
  struct Case {
    std::string script;
    bool ok;
    std::string error;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"echo hi", true, "", 0},
                                         {"exit 3", false, "exit status 3", 3},
                                         {"kill -TERM $$", false, "signal: terminated", -1}}) {
    utils::Cmd cmd = sh(c.script);
    platform::Status st = cmd.Run();
    EXPECT_EQ(st.ok(), c.ok) << c.script;
    if (!c.ok) {
      EXPECT_EQ(st.error().message, c.error);
    }
    EXPECT_EQ(cmd.ExitCode(), c.code) << c.script;
  }
  auto missing = utils::execWrapper->Command("no-such-program-xyz", {}).Run();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "exec: \"no-such-program-xyz\": executable file not found in $PATH");
  utils::Cmd badDir = sh("true");
  badDir.Dir = "/no/such/dir";
  platform::Status noDir = badDir.Run();
  ASSERT_FALSE(noDir.ok());
  EXPECT_EQ(noDir.error().message, "chdir /no/such/dir: No such file or directory");
  testsupport::TempDir tmp;
  std::string file = tmp.Write("plain", "x");
  utils::Cmd fileDir = sh("true");
  fileDir.Dir = file;
  errno = ENOENT;  // a stale errno must not show through
  platform::Status notDir = fileDir.Run();
  ASSERT_FALSE(notDir.ok());
  EXPECT_EQ(notDir.error().message, "chdir " + file + ": Not a directory");
}

TEST(Exec, StreamsDirectoryAndEnvironment) {
  testsupport::TempDir dir;
  utils::Cmd c = sh("cat; pwd; echo \"$A-$B\"; echo err >&2");
  c.Stdin = utils::ChildInput::Text("typed\n");
  c.Dir = dir.path();
  c.Env = utils::MergeEnv(utils::Environ(), {"A=1", "B=2", "A=3"});
  std::string err;
  c.Stderr = utils::ChildOutput::Capture(&err);
  auto out = c.Output();
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(*out, "typed\n" + dir.path() + "\n3-2\n");
  EXPECT_EQ(err, "err\n");

  utils::Cmd both = sh("echo one; echo two >&2; echo three");
  auto combined = both.CombinedOutput();
  ASSERT_TRUE(combined.ok());
  EXPECT_EQ(*combined, "one\ntwo\nthree\n");
}

TEST(Exec, ChildGetsDefaultSigpipe) {
  // The program ignores SIGPIPE; its children must not inherit that.
  signal(SIGPIPE, SIG_IGN);
  utils::Cmd c = sh("yes | head -n 1");
  auto out = c.Output();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "y\n");
}

// Every child leads a process group of its own, which its signal reaches
// whole: what the child started ends with it.
TEST(Exec, ChildLeadsItsOwnGroupWhichItsSignalReaches) {
  std::mutex m;
  std::condition_variable cv;
  std::string out;
  utils::Cmd c = sh("cut -d' ' -f5 /proc/$$/stat; sleep 300 & echo $!; wait");
  c.Stdout = utils::ChildOutput::To([&](std::string_view s) {
    std::lock_guard<std::mutex> lock(m);
    out.append(s);
    cv.notify_all();
  });
  ASSERT_TRUE(c.Start().ok());
  long group = 0, sleeper = 0;
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return std::count(out.begin(), out.end(), '\n') == 2; });
    std::istringstream(out) >> group >> sleeper;
  }
  EXPECT_EQ(group, c.Pid());
  EXPECT_NE(group, ::getpgrp());
  ASSERT_TRUE(c.Signal(SIGTERM).ok());
  auto st = c.Wait();
  EXPECT_EQ(st.error().message, "signal: terminated");
  // The signal reached the sleeper with its shell; a loaded machine may
  // take a moment to end it.
  for (int i = 0; i < 500 && testsupport::ProcessRuns(static_cast<pid_t>(sleeper)); ++i) ::usleep(20000);
  EXPECT_FALSE(testsupport::ProcessRuns(static_cast<pid_t>(sleeper)));
}

}  // namespace
