#include "fatal/fatal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/temp_files.h"

namespace fatal {

const Printer boldRedText{31, 1};

namespace {

std::mutex exitMutex;

int signalPipe[2] = {-1, -1};
std::mutex interruptMutex;
std::function<void(int)> interruptFn;
std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{0};
// The interrupt task's thread once it ends the process; Exit called from it
// (by the interrupt action) must not wait for itself.
std::atomic<std::thread::id> interruptThread{};

std::mutex childMutex;
// Shared by every child being started; the interrupt takes it whole, so it
// sees each child that has been started.
std::shared_mutex startMutex;
std::condition_variable childEnded;
// The running children; true for one that leads its own process group.
std::map<pid_t, bool>& children() {
  static std::map<pid_t, bool> c;
  return c;
}

// How long running children get to end after the signal before they are
// killed.
constexpr auto childGrace = std::chrono::seconds(5);

// Whether a process of the group still runs (one that ended and waits to be
// reaped, as the group's leader does here, counts as gone).
bool groupRuns(pid_t group) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    int fd = ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends
    // at the last ')'.
    const char* after = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (after && std::sscanf(after + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group &&
        state != 'Z' && state != 'X') {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

void onSignal(int sig, siginfo_t* info, void*) {
  int saved = errno;
  interrupted.store(true);
  // A terminal's keys signal the whole process group, children included;
  // a signal sent by a process (kill, timeout, a CI runner) reaches only
  // this one and is handed on.
  unsigned char b[2] = {static_cast<unsigned char>(sig),
                        static_cast<unsigned char>(info && info->si_code == SI_KERNEL ? 0 : 1)};
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], b, sizeof b);
  errno = saved;
}

[[noreturn]] void endInterrupted(int sig, bool forward) {
  interruptSignal.store(sig);
  interruptThread.store(std::this_thread::get_id());
  // Never unlocked: a thread that ends the run from here on waits.
  exitMutex.lock();
  {
    // Children started from here on get the signal in AddChild.
    { std::unique_lock<std::shared_mutex> starting(startMutex); }
    std::unique_lock<std::mutex> lock(childMutex);
    // A child's own process group is no terminal's foreground group: it
    // gets the signal from here in every case, all its processes at once.
    std::vector<pid_t> groups;
    for (const auto& [pid, group] : children()) {
      if (group) {
        groups.push_back(pid);
        ::kill(-pid, sig);
      } else if (forward) {
        ::kill(pid, sig);
      }
    }
    auto ended = [&] { return children().empty() && std::none_of(groups.begin(), groups.end(), groupRuns); };
    const auto until = std::chrono::steady_clock::now() + childGrace;
    // The group's other processes end unseen: look again now and then.
    while (!ended() && std::chrono::steady_clock::now() < until)
      childEnded.wait_for(lock, std::chrono::milliseconds(20));
    if (!ended()) {
      for (const auto& [pid, group] : children()) ::kill(pid, SIGKILL);
      for (pid_t group : groups) ::kill(-group, SIGKILL);
    }
  }
  std::function<void(int)> fn;
  {
    std::lock_guard<std::mutex> lock(interruptMutex);
    fn = interruptFn;
  }
  if (fn) fn(sig);
  std::fflush(nullptr);
  platform::RemoveTempFiles();
  std::fflush(nullptr);
  ::_exit(128 + sig);
}

void runSignalTask() {
  while (true) {
    unsigned char b[2];
    ssize_t n = ::read(signalPipe[0], b, sizeof b);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof b) || b[0] == 0) return;
    endInterrupted(b[0], b[1] != 0);
  }
}

// The signal task's thread. Exit leaves without destructors; one that does
// run (a normal return from main, in tests) wakes the task and joins it.
struct SignalTask {
  std::thread thread{runSignalTask};
  ~SignalTask() {
    unsigned char wake[2] = {0, 0};
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], wake, sizeof wake);
    thread.join();
  }
};

}  // namespace

void AddTempFile(const std::string& path) { platform::AddTempFile(path); }

void RemoveTempFile(const std::string& path) { platform::RemoveTempFile(path); }

void RunCleanup() { platform::RemoveTempFiles(); }

void HandleSignals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    static SignalTask task;
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  });
}

std::function<void(int)> OnInterrupt(std::function<void(int)> fn) {
  std::lock_guard<std::mutex> lock(interruptMutex);
  std::swap(interruptFn, fn);
  return fn;
}

void AddChild(pid_t pid, bool ownGroup) {
  std::lock_guard<std::mutex> lock(childMutex);
  children()[pid] = ownGroup;
  // Started after the signal was handed on.
  if (int sig = interruptSignal.load(); sig != 0) ::kill(ownGroup ? -pid : pid, sig);
}

ChildStart::ChildStart() { startMutex.lock_shared(); }

ChildStart::~ChildStart() { startMutex.unlock_shared(); }

void ChildEnded(pid_t pid) {
  {
    std::lock_guard<std::mutex> lock(childMutex);
    children().erase(pid);
  }
  childEnded.notify_all();
  // The child most likely ended by the same signal: the run is the
  // interrupt task's to end, not this caller's to report as a failure.
  if (interrupted.load())
    while (true) ::pause();
}

void Exit(int status) {
  if (interruptThread.load() == std::this_thread::get_id()) {
    // The interrupt action failed: the run still ends as interrupted.
    std::fflush(nullptr);
    platform::RemoveTempFiles();
    std::fflush(nullptr);
    ::_exit(128 + interruptSignal.load());
  }
  // Never unlocked: the first caller ends the process while later ones wait.
  exitMutex.lock();
  std::fflush(nullptr);
  platform::RemoveTempFiles();
  std::fflush(nullptr);
  ::_exit(status & 0xff);
}

}  // namespace fatal
