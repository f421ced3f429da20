#include "platform/temp_files.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::mutex filesMutex;
std::vector<std::string>& files() {
  static std::vector<std::string> f;
  return f;
}
std::once_flag cleanupOnce;
bool removed = false;  // under filesMutex

}  // namespace

void AddTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesMutex);
  files().push_back(path);
}

void RemoveTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesMutex);
  auto& f = files();
  f.erase(std::remove(f.begin(), f.end(), path), f.end());
}

void RemoveTempFiles() {
  std::call_once(cleanupOnce, [] {
    std::lock_guard<std::mutex> lock(filesMutex);
    removed = true;
    auto& todo = files();
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      std::error_code ec;
      std::filesystem::remove_all(*it, ec);
    }
  });
}

std::vector<std::string> TempFiles() {
  std::lock_guard<std::mutex> lock(filesMutex);
  return files();
}

int CreateRecordedFile(const std::function<int(std::string& path)>& create) {
  std::lock_guard<std::mutex> lock(filesMutex);
  if (removed) {
    errno = EINTR;
    return -1;
  }
  std::string path;
  int fd = create(path);
  if (fd >= 0) files().push_back(path);
  return fd;
}

int CreateTempFile(std::string& tmpl, int flags) {
  return CreateRecordedFile([&](std::string& path) {
    int fd = ::mkostemp(tmpl.data(), flags);
    path = tmpl;
    return fd;
  });
}

}  // namespace platform
