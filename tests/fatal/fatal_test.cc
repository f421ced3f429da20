#include "fatal/fatal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fork_runner.h"
#include "platform/temp_files.h"
#include "pty_runner.h"

namespace {

using testsupport::RunForked;

struct ColourOn {
  explicit ColourOn(bool on) : was(fatal::ColourEnabled()) { fatal::SetColourEnabled(on); }
  ~ColourOn() { fatal::SetColourEnabled(was); }
  bool was;
};

TEST(Printer, WrapsInAttributesOnlyWithColour) {
  fatal::Printer boldRed{31, 1}, cyan{36};
  {
    ColourOn c(true);
    EXPECT_EQ(boldRed("x"), "\x1b[31;1mx\x1b[0m");
    EXPECT_EQ(cyan("a", 1, 2, "b", 3.5), "\x1b[36ma1 2b3.5\x1b[0m");
  }
  ColourOn c(false);
  EXPECT_EQ(boldRed("x"), "x");
  EXPECT_EQ(cyan(1, 2), "1 2");
}

TEST(Error, WrapsTheWholeFormatAndKeepsPercentInValues) {
  ColourOn c(true);
  auto r = RunForked([] {
    fatal::Error("Failed to read %s: %s\n", "a%sb", "no such file");
    return 0;
  });
  EXPECT_EQ(r.err, "\x1b[31;1mFailed to read a%sb: no such file\n\x1b[0m");
  EXPECT_EQ(r.out, "");
}

TEST(Exit, FlushesAndRemovesTemporaryFilesOnce) {
  testsupport::TempDir dir;
  std::string a = dir.Write("a.tmp", "x");
  std::string b = dir.Write("sub/b.tmp", "y");
  std::string kept = dir.Write("kept.tmp", "z");
  auto r = RunForked([&]() -> int {
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::fputs("buffered without newline", stdout);
    fatal::AddTempFile(a);
    fatal::AddTempFile(dir.path() + "/sub");
    fatal::AddTempFile(kept);
    fatal::RemoveTempFile(kept);
    fatal::RunCleanup();
    // A file registered after the clean-up ran stays: it runs only once.
    fatal::AddTempFile(kept);
    fatal::Exit(3);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "buffered without newline");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(Exit, FromManyThreadsAtOnceEndsOnceWithOneStatus) {
  testsupport::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(dir.Write("f" + std::to_string(i), "x"));
  auto r = RunForked([&]() -> int {
    for (const auto& f : files) fatal::AddTempFile(f);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([i] { fatal::Exit(10 + i); });
    fatal::Exit(9);
  });
  EXPECT_GE(r.status, 9);
  EXPECT_LE(r.status, 17);
  for (const auto& f : files) EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST(Exit, MinusOneIs255) {
  auto r = RunForked([]() -> int { fatal::Exit(-1); });
  EXPECT_EQ(r.status, 255);
}

TEST(Colour, DecidedByTerminalAndTerm) {
  auto probe = [] {
    fatal::InitColour();
    std::printf("colour=%d\n", fatal::ColourEnabled() ? 1 : 0);
    return 0;
  };
  // Pipes: off, whatever TERM says.
  testsupport::ForkOptions pipes;
  pipes.env = {{"TERM", "xterm"}};
  EXPECT_EQ(RunForked(probe, pipes).out, "colour=0\n");
  // A terminal: on, unless TERM is dumb.
  auto tty = testsupport::RunFunctionOnPty([&] {
    ::setenv("TERM", "xterm", 1);
    return probe();
  });
  EXPECT_NE(tty.output.find("colour=1"), std::string::npos) << tty.output;
  auto dumb = testsupport::RunFunctionOnPty([&] {
    ::setenv("TERM", "dumb", 1);
    return probe();
  });
  EXPECT_NE(dumb.output.find("colour=0"), std::string::npos) << dumb.output;
}

}  // namespace

namespace {

// Each handled signal runs the interrupt action once, removes the recorded
// files and the atomic writer's unfinished temporary file, and ends with
// 128 + the signal's number; an Exit from the action keeps that status.
TEST(Exit, ASignalRunsTheActionAndTheCleanUpAndEndsWithItsStatus) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool actionExits : {false, true}) {
      testsupport::TempDir dir;
      std::string f = dir.Write("env.json", "{}");
      auto r = RunForked([&]() -> int {
        fatal::HandleSignals();
        fatal::AddTempFile(f);
        // The atomic writer's temporary as it lies just before its rename.
        int partial = platform::CreateRecordedFile([&](std::string& path) {
          path = dir.path() + "/.corbelix.tmp-abcdef";
          return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        });
        if (partial < 0 || ::write(partial, "half an executable", 18) != 18) return 20;
        fatal::OnInterrupt([actionExits](int s) {
          std::printf("got %d\n", s);
          if (actionExits) fatal::Fail("report failed\n");
        });
        ::kill(::getpid(), sig);
        while (true) ::pause();
      });
      EXPECT_EQ(r.status, 128 + sig) << sig << r.err;
      EXPECT_EQ(r.out, "got " + std::to_string(sig) + "\n");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << sig;
    }
  }
}

// True once a thread of this process other than the caller waits on a lock
// (its system call is futex), within a minute.
bool anotherThreadWaitsOnALock() {
  const std::string self = std::to_string(::gettid());
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < until;) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      if (task.path().filename() == self) continue;
      std::ifstream in(task.path() / "syscall");
      long number = -1;
      if (in >> number && number == SYS_futex) return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// A signal that comes while a child is being started waits for it, and the
// child gets the signal rather than being left running.
TEST(Exit, ASignalWhileAChildStartsReachesTheChild) {
  auto r = RunForked([]() -> int {
    fatal::HandleSignals();
    int ready[2];
    if (::pipe(ready) != 0) return 10;
    std::optional<fatal::ChildStart> starting(std::in_place);
    pid_t pid = ::fork();
    if (pid == 0) {
      // As the launcher starts a child: with no signal blocked.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction sa {};
      sa.sa_handler = [](int) {
        const char said[] = "child got TERM\n";
        [[maybe_unused]] ssize_t n = ::write(1, said, sizeof said - 1);
        ::_exit(0);
      };
      ::sigaction(SIGTERM, &sa, nullptr);
      ::setpgid(0, 0);
      [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
      while (true) ::pause();
    }
    ::setpgid(pid, pid);
    char c;
    if (::read(ready[0], &c, 1) != 1) return 11;
    ::kill(::getpid(), SIGTERM);
    if (!anotherThreadWaitsOnALock()) return 12;
    fatal::AddChild(pid, true);
    starting.reset();
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    fatal::ChildEnded(pid);
    return 13;
  });
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.out, "child got TERM\n");
}

}  // namespace
