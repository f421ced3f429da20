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

// The signals that interrupt a run. From HandleSignals on they are blocked
// in every thread of the program but taken by the signal task alone, with
// sigwaitinfo: a handler would run on whichever thread the kernel picked,
// and a thread asleep in a call the thread sanitizer does not count as
// blocking (waitid, read) would put it off until that call returned, which
// it may never do when the child waited for ends only once the interrupt is
// handed on.
sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// A disposition of the program's own, so that a signal the program was
// started with ignored (nohup) is still generated for the signal task. The
// signals are blocked wherever it could run.
void takenBySignalTask(int) {}

std::atomic<bool> signalTaskStops{false};
std::atomic<bool> signalTaskRuns{false};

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
  const sigset_t set = interruptSignals();
  while (true) {
    siginfo_t info{};
    int sig = ::sigwaitinfo(&set, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (signalTaskStops.load()) return;
    interrupted.store(true);
    // A terminal's keys signal the whole process group, children included;
    // a signal sent by a process (kill, timeout, a CI runner) reaches only
    // this one and is handed on.
    endInterrupted(sig, info.si_code != SI_KERNEL);
  }
}

// The signal task's thread. Exit leaves without destructors; one that does
// run (a normal return from main, in tests) wakes the task and joins it.
struct SignalTask {
  std::thread thread{runSignalTask};
  ~SignalTask() {
    signalTaskStops.store(true);
    ::pthread_kill(thread.native_handle(), SIGHUP);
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
    // Blocked before the task's thread starts, so that it and every thread
    // started from here on leave the signals to sigwaitinfo.
    const sigset_t set = interruptSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa {};
    sa.sa_handler = takenBySignalTask;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    static SignalTask task;
    signalTaskRuns.store(true);
  });
}

void Interrupt(int sig) {
  if (!signalTaskRuns.load()) {
    ::raise(sig);
    return;
  }
  // The signal task ends the run; this thread waits for it, so that the
  // run is the interrupt's to end and not this caller's to go on with.
  ::kill(::getpid(), sig);
  while (true) ::pause();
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
