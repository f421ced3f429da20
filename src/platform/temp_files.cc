#include "platform/temp_files.h"

#include <algorithm>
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
    std::vector<std::string> todo;
    {
      std::lock_guard<std::mutex> lock(filesMutex);
      todo.swap(files());
    }
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      std::error_code ec;
      std::filesystem::remove_all(*it, ec);
    }
  });
}

}  // namespace platform
