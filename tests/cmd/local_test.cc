#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/local.h"
#include "cmd/root.h"
#include "fatal/fatal.h"
#include "fork_runner.h"
#include "platform/temp_files.h"

namespace {

namespace fs = std::filesystem;

// Every way a local run ends removes the recorded files: a second
// RemoveTempFiles, a fatal exit on another thread, SIGINT, SIGTERM and
// SIGHUP.
TEST(LocalTempFiles, RemovedOnEveryWayOut) {
  testsupport::TempDir dir;
  const std::string a = dir.Write("a.json", "{}");
  const std::string b = dir.Write("b.json", "{}");
  auto twoCycles = testsupport::RunForked([&] {
    platform::AddTempFile(a);
    platform::AddTempFile(b);
    platform::RemoveTempFiles();
    platform::RemoveTempFiles();  // nothing new, no harm
    return fs::exists(a) || fs::exists(b) ? 3 : static_cast<int>(platform::TempFiles().size());
  });
  EXPECT_EQ(twoCycles.status, 2) << twoCycles.err;

  auto fatalExit = testsupport::RunForked([&] {
    const std::string c = dir.Write("c.json", "{}");
    platform::AddTempFile(c);
    std::thread([] {
      fatal::Error("boom\n");
      fatal::Exit(1);
    }).join();
    return 0;
  });
  EXPECT_EQ(fatalExit.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() + "/c.json"));

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    auto interrupted = testsupport::RunForked([&] {
      const std::string d = dir.Write("d.json", "{}");
      fatal::HandleSignals();
      platform::AddTempFile(d);
      ::kill(::getpid(), sig);
      ::pause();
      return 3;
    });
    EXPECT_EQ(interrupted.status, 128 + sig) << sig;
    EXPECT_FALSE(fs::exists(dir.path() + "/d.json")) << sig;
  }
}

// The group joins the root with its first subcommand and shows its help.
TEST(LocalGroup, JoinsTheRootWithItsFirstSubcommand) {
  auto r = testsupport::RunForked([] {
    static cmd::Command probe;
    probe.Use = "probe";
    probe.Short = "A probe";
    probe.RunHook = [](cmd::Command&, const cmd::Args&) {};
    cmd::addLocalCommand(&probe);
    if (cmd::localCmd.Parent() != &cmd::RootCmd) return 3;
    cmd::RootCmd.ExecuteArgs({"local"});
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Perform local function execution"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("corbelix local [command]"), std::string::npos) << r.out;
}

}  // namespace
