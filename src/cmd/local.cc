// corbelix local: the group of the local-run commands and their shared run
// state.
#include "cmd/local.h"

#include <filesystem>
#include <mutex>

#include "cmd/root.h"
#include "fatal/fatal.h"

namespace cmd {

Command localCmd;

namespace {

std::mutex tempFilesMutex;
std::vector<std::string> tempFileList;

}  // namespace

void addLocalCommand(Command* child) {
  if (!localCmd.HasParent()) {
    localCmd.Use = "local";
    localCmd.Short = "Perform local function execution";
    localCmd.Long = "Perform local function execution";
    RootCmd.AddCommand(&localCmd);
  }
  localCmd.AddCommand(child);
}

void recordTempFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(tempFilesMutex);
  tempFileList.push_back(path);
  // The fatal exit removes it too, whichever thread ends the process.
  fatal::AddTempFile(path);
}

void removeTempFiles() {
  std::lock_guard<std::mutex> lock(tempFilesMutex);
  for (const std::string& path : tempFileList) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

std::vector<std::string> tempFiles() {
  std::lock_guard<std::mutex> lock(tempFilesMutex);
  return tempFileList;
}

}  // namespace cmd
