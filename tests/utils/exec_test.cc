#include "utils/exec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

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

}  // namespace
