#include "fatal/fatal.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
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

void Exit(int status) {
  // Never unlocked: the first caller ends the process while later ones wait.
  exitMutex.lock();
  std::fflush(nullptr);
  RunCleanup();
  std::fflush(nullptr);
  ::_exit(status & 0xff);
}

}  // namespace fatal
