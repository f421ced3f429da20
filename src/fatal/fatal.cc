#include "fatal/fatal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace fatal {

const Printer boldRedText{31, 1};

namespace {

std::mutex& filesMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& files() {
  static std::vector<std::string> f;
  return f;
}
std::once_flag cleanupOnce;
std::mutex exitMutex;

int signalPipe[2] = {-1, -1};
std::mutex interruptMutex;
std::function<void(int)> interruptFn;
std::atomic<bool> interrupted{false};

void onSignal(int sig) {
  int saved = errno;
  interrupted.store(true);
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

// Calls the interrupt handler for each signal that arrives.
class SignalTask {
 public:
  SignalTask() : thread_([](std::stop_token stop) { run(stop); }) {}
  ~SignalTask() {
    thread_.request_stop();
    unsigned char wake = 0;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &wake, 1);
  }

 private:
  static void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      unsigned char b;
      ssize_t n = ::read(signalPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || stop.stop_requested()) return;
      std::function<void(int)> fn;
      {
        std::lock_guard<std::mutex> lock(interruptMutex);
        fn = interruptFn;
      }
      if (fn) fn(b);
    }
  }

  std::jthread thread_;  // joined after the wake-up
};

}  // namespace

void AddTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesMutex());
  files().push_back(path);
}

void RemoveTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesMutex());
  auto& f = files();
  f.erase(std::remove(f.begin(), f.end(), path), f.end());
}

void RunCleanup() {
  std::call_once(cleanupOnce, [] {
    std::vector<std::string> todo;
    {
      std::lock_guard<std::mutex> lock(filesMutex());
      todo.swap(files());
    }
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      std::error_code ec;
      std::filesystem::remove_all(*it, ec);
    }
  });
}

void OnInterrupt(std::function<void(int)> fn) {
  {
    std::lock_guard<std::mutex> lock(interruptMutex);
    interruptFn = std::move(fn);
  }
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    // Runs the handler until the process ends; Exit leaves without
    // destructors, and one that does run wakes the task and joins it.
    static SignalTask task;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
  });
}

bool Interrupted() { return interrupted.load(); }

void Exit(int status) {
  // Never unlocked: the first caller ends the process while later ones wait.
  exitMutex.lock();
  std::fflush(nullptr);
  RunCleanup();
  std::fflush(nullptr);
  ::_exit(status & 0xff);
}

}  // namespace fatal
