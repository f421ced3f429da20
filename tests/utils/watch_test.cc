// The workspace watcher over a real directory tree: what the walk leaves
// out, directories that appear later, the operation texts and an overflow
// of the event queue.
#include "utils/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cli_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Event {
  std::string path, op;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) { return os << e.op << " " << e.path; }

// What the handler saw, with the watcher's thread, stopped and joined when
// the test lets go of it.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> queue;
  std::function<void()> gate;  // run before each event is recorded
  std::atomic<pid_t> tid = 0;  // the watcher's thread

  void push(const std::string& path, const std::string& op) {
    if (gate) gate();
    std::lock_guard<std::mutex> g(mu);
    queue.push_back({path, op});
    cv.notify_all();
  }

  // The events up to and including the first that matches, taken off the
  // queue; empty when none comes in time.
  std::vector<Event> until(const std::function<bool(const Event&)>& match, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mu);
    std::vector<Event> taken;
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (!queue.empty()) {
        taken.push_back(queue.front());
        queue.pop_front();
        if (match(taken.back())) return taken;
      }
      if (cv.wait_until(lock, end) == std::cv_status::timeout && queue.empty()) return {};
    }
  }

  std::jthread thread;  // last: it goes before what it uses
};

std::shared_ptr<Events> startWatch(const std::string& dir, std::function<void()> gate = {}) {
  auto events = std::make_shared<Events>();
  events->gate = std::move(gate);
  events->thread = std::jthread([dir, e = events.get()](std::stop_token stop) {
    e->tid = ::gettid();
    platform::Status st =
        utils::Watch(dir, [e](const std::string& p, const std::string& op) { e->push(p, op); }, stop);
    if (!stop.stop_requested()) ADD_FAILURE() << "Watch returned: " << (st.ok() ? "ok" : st.error().message);
  });
  return events;
}

// True once the thread waits in poll, which the watcher does only after its
// walk.
bool waitsInPoll(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  f >> nr;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
  return nr == SYS_ppoll;
}

// The directories the kernel watches for this process's inotify descriptors.
int inotifyWatches() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
    for (std::string line; std::getline(info, line);) n += line.rfind("inotify wd:", 0) == 0;
  }
  return n;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

TEST(WatchOpText, KindsInTheirFixedOrder) {
  struct Case {
    unsigned mask;
    std::string text;
  };
  std::vector<Case> cases = {
      {IN_CREATE, "CREATE"},
      {IN_MOVED_TO, "CREATE"},
      {IN_CREATE | IN_ISDIR, "CREATE"},
      {IN_DELETE, "REMOVE"},
      {IN_MODIFY, "WRITE"},
      {IN_MOVED_FROM, "RENAME"},
      {IN_ATTRIB, "CHMOD"},
      {IN_MODIFY | IN_ATTRIB, "WRITE|CHMOD"},
      {IN_ATTRIB | IN_MOVED_FROM | IN_MODIFY | IN_DELETE | IN_CREATE, "CREATE|REMOVE|WRITE|RENAME|CHMOD"},
      {0, ""},
      {IN_IGNORED, ""},
      {IN_CLOSE_WRITE | IN_OPEN, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utils::WatchOpText(c.mask), c.text) << std::hex << c.mask;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = root.path() + "/ws";
    for (const char* f : {"src/a.txt", "src/b.txt", "src/deep/c.txt", ".git/HEAD", ".corbelix/Trash/old",
                          "node_modules/pkg/index.js", "src/.cache/d", "src/node_modules/e", "zzz/keep"})
      root.Write(std::string("ws/") + f, "x");
    root.Write("elsewhere/sub/f", "x");
    events = startWatch(ws);
    // The walk is done when its last directory, zzz, reports a change.
    std::atomic<bool> seen = false;
    std::thread probe([&] {
      for (int i = 0; i < 200 && !seen; ++i) {
        writeFile(ws + "/zzz/keep", "x");
        std::this_thread::sleep_for(25ms);
      }
    });
    seen = !events->until([&](const Event& e) { return e.path == ws + "/zzz/keep"; }).empty();
    probe.join();
    ASSERT_TRUE(seen);
  }

  std::string rel(const std::string& path) {
    return path.compare(0, ws.size() + 1, ws + "/") == 0 ? path.substr(ws.size() + 1) : "<outside> " + path;
  }

  testsupport::TempDir root;
  std::string ws;
  std::shared_ptr<Events> events;
};

TEST_F(Watch, ChangesExclusionsAndDirectoriesThatAppear) {
  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<Event> want;  // relative paths, in this order, others may come between
  };
  auto at = [this](const std::string& r) { return ws + "/" + r; };
  std::string unnamed;  // the kernel's name for the unnamed temporary
  std::vector<Step> steps = {
      {"write", [&] { writeFile(at("src/a.txt"), "more"); }, {{"src/a.txt", "WRITE"}}},
      {"create", [&] { writeFile(at("src/deep/new.txt"), "n"); },
       {{"src/deep/new.txt", "CREATE"}, {"src/deep/new.txt", "WRITE"}}},
      {"remove", [&] { fs::remove(at("src/b.txt")); }, {{"src/b.txt", "REMOVE"}}},
      {"rename", [&] { fs::rename(at("src/a.txt"), at("src/r.txt")); }, {{"src/a.txt", "RENAME"}, {"src/r.txt", "CREATE"}}},
      {"chmod", [&] { fs::permissions(at("src/r.txt"), fs::perms::owner_read | fs::perms::owner_write); },
       {{"src/r.txt", "CHMOD"}}},
      {"left out from the start",
       [&] {
         for (const char* f : {".git/HEAD", ".corbelix/Trash/old", "node_modules/pkg/index.js", "src/.cache/d",
                               "src/node_modules/e", "src/.env"})
           writeFile(at(f), "y");
       },
       {}},
      {"new directory", [&] { fs::create_directory(at("src/made")); }, {{"src/made", "CREATE"}}},
      {"inside the new directory", [&] { writeFile(at("src/made/f"), "z"); }, {{"src/made/f", "CREATE"}}},
      {"new top directory", [&] { fs::create_directory(at("top")); }, {{"top", "CREATE"}}},
      {"node_modules made later", [&] { fs::create_directory(at("top/node_modules")); },
       {{"top/node_modules", "CREATE"}}},
      {"inside it", [&] { writeFile(at("top/node_modules/m.js"), "z"); }, {{"top/node_modules/m.js", "CREATE"}}},
      {"dot directory made later", [&] { fs::create_directory(at("top/.cache")); }, {}},
      {"inside it", [&] { writeFile(at("top/.cache/f"), "z"); }, {}},
      {"directory moved in", [&] { fs::rename(root.path() + "/elsewhere/sub", at("top/moved")); },
       {{"top/moved", "CREATE"}}},
      {"inside it", [&] { writeFile(at("top/moved/g"), "z"); }, {{"top/moved/g", "CREATE"}}},
      // As the atomic writer saves: the kernel reports the writes under
      // "#<inode>", a name the folder never holds; the link under its own.
      {"unnamed temporary, then linked",
       [&] {
         int fd = ::open(at("src").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         struct stat st;
         ::fstat(fd, &st);
         unnamed = "src/#" + std::to_string(st.st_ino);
         ASSERT_EQ(::write(fd, "saved", 5), 5);
         ::fchmod(fd, 0644);
         std::string proc = "/proc/self/fd/" + std::to_string(fd);
         ASSERT_EQ(::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, at("src/linked.txt").c_str(), AT_SYMLINK_FOLLOW), 0);
         ::close(fd);
       },
       {{"src/linked.txt", "CREATE"}}},
      {"a file that has such a name", [&] { writeFile(at("src/#12"), "x"); }, {{"src/#12", "CREATE"}}},
  };
  const std::vector<std::string> neverSeen = {".git", ".corbelix", "node_modules/pkg", "src/.cache", "src/.env",
                                              "src/node_modules/e", "top/.cache"};
  std::vector<Event> all;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.name);
    s.act();
    std::string sentinel = "zzz/step" + std::to_string(i);
    writeFile(at(sentinel), "");
    auto got = events->until([&](const Event& e) { return e.path == at(sentinel); });
    ASSERT_FALSE(got.empty()) << "no event for " << sentinel;
    std::vector<Event> relative;
    for (const Event& e : got) relative.push_back({rel(e.path), e.op});
    all.insert(all.end(), relative.begin(), relative.end());
    size_t next = 0;
    for (const Event& e : relative) {
      if (next < s.want.size() && e == s.want[next]) ++next;
      for (const std::string& n : neverSeen) EXPECT_EQ(e.path.find(n), std::string::npos) << e;
    }
    EXPECT_EQ(next, s.want.size()) << "got: " << ::testing::PrintToString(relative);
  }
  ASSERT_FALSE(unnamed.empty());
  for (const Event& e : all) EXPECT_NE(e.path, unnamed) << e;
}

// The watched folder moved away and another put at its path, as a restore
// or a fresh clone does: changes are those of the folder at the path.
TEST_F(Watch, AReplacedRootIsWatchedAtItsPath) {
  fs::rename(ws, root.path() + "/ws.bak");
  // Not there for a moment, then back.
  fs::create_directories(ws + "/src");
  std::atomic<bool> seen = false;
  std::thread probe([&] {
    for (int i = 0; i < 400 && !seen; ++i) {
      writeFile(ws + "/src/probe", "x");
      std::this_thread::sleep_for(25ms);
    }
  });
  std::vector<Event> got = events->until([&](const Event& e) { return e.path == ws + "/src/probe"; });
  seen = true;
  probe.join();
  ASSERT_FALSE(got.empty());
  writeFile(root.path() + "/ws.bak/src/a.txt", "old folder");
  writeFile(ws + "/src/new.txt", "n");
  got = events->until([&](const Event& e) { return e.path == ws + "/src/new.txt"; });
  ASSERT_FALSE(got.empty());
  for (const Event& e : got) EXPECT_NE(rel(e.path), "src/a.txt") << e;
}

TEST(WatchOverflow, IsReportedAsAWatcherError) {
  testsupport::TempDir root;
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit > 200000) GTEST_SKIP() << "event queue of " << limit << " is too long to fill";
  // The handler holds the first event until the queue has overflowed.
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto once = std::make_shared<std::once_flag>();
  auto events = startWatch(root.path(), [=] {
    std::call_once(*once, [&] {
      entered->set_value();
      released.wait();
    });
  });
  // The watcher's lines go to standard output.
  ::testing::internal::CaptureStdout();
  std::future<void> held = entered->get_future();
  for (int i = 0; i < 200 && held.wait_for(25ms) != std::future_status::ready; ++i) root.Write("first", "x");
  ASSERT_EQ(held.wait_for(0s), std::future_status::ready) << "the watcher never saw the first file";
  for (int i = 0; i < limit + 100; ++i) {
    int fd = ::open((root.path() + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  release->set_value();
  auto got = events->until([](const Event& e) { return e.op == "ERROR"; }, 30s);
  ASSERT_FALSE(got.empty()) << "no ERROR after " << limit + 100 << " files";
  EXPECT_EQ(got.back(), (Event{"", "ERROR"}));
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(("\n" + printed).find("\nError: inotify event queue overflowed\n"), std::string::npos) << printed;
  // Watching goes on after the error.
  root.Write("after", "x");
  EXPECT_FALSE(events->until([&](const Event& e) { return e.path == root.path() + "/after"; }).empty());
}

TEST(WatchRoot, NamedWithADotWatchesNothing) {
  testsupport::TempDir root;
  root.Write(".hidden/sub/f", "x");
  ASSERT_EQ(inotifyWatches(), 0);
  auto events = startWatch(root.path() + "/.hidden");
  auto end = std::chrono::steady_clock::now() + 60s;
  while (!(events->tid && waitsInPoll(events->tid)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(waitsInPoll(events->tid)) << "the watcher never finished its walk";
  // With no directory watched no change can be reported.
  EXPECT_EQ(inotifyWatches(), 0);
  root.Write(".hidden/g", "x");
  root.Write(".hidden/sub/h", "x");
  std::lock_guard<std::mutex> g(events->mu);
  EXPECT_TRUE(events->queue.empty());
}

}  // namespace
