#include "platform/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/temp_files.h"

namespace platform {

namespace {

const char* const kRunPrefix = "run-";
// A run's folder before it holds its lock: never taken for a dead one while
// it is young.
const char* const kNewPrefix = ".new-";
const char* const kLockName = "lock";
constexpr auto kNewGrace = std::chrono::minutes(1);

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string privateDirPath() { return tempDir() + "/corbelix-" + std::to_string(::geteuid()); }

Error sysError(const std::string& what, int err) { return Error{what + ": " + std::strerror(err), {}}; }

std::mutex runMu;
std::string runDir;  // under runMu; empty until the first file
int runLock = -1;    // held open, and so locked, until the process ends

// This run's folder, made and locked on first use.
Result<std::string> ownRunDir() {
  std::lock_guard<std::mutex> g(runMu);
  if (!runDir.empty()) return runDir;
  auto dir = PrivateDir();
  if (!dir) return dir.error();
  std::string fresh = *dir + "/" + kNewPrefix + "XXXXXX";
  if (!::mkdtemp(fresh.data())) return sysError("mkdir " + fresh, errno);
  int fd = ::open((fresh + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(fresh, ec);
    return sysError("lock " + fresh, err);
  }
  // Named as a run's folder only once it is locked, so that no sweep takes
  // it for a dead one.
  std::string named = *dir + "/" + kRunPrefix + fresh.substr(fresh.size() - 6);
  int made = CreateRecordedFile([&](std::string& path) {
    path = named;
    return ::rename(fresh.c_str(), named.c_str()) == 0 ? 0 : -1;
  });
  if (made != 0) {
    int err = errno;
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(fresh, ec);
    return sysError("rename " + fresh, err);
  }
  runLock = fd;
  runDir = named;
  return runDir;
}

// Whether no live run holds the folder's lock; a folder without one is
// dead too.
bool deadRun(const std::string& dir) {
  int fd = ::open((dir + "/" + kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  bool dead = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return dead;
}

}  // namespace

Result<std::string> PrivateDir() {
  std::string dir = privateDirPath();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir " + dir, errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return sysError("stat " + dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Error{dir + " is not a private folder of the user's own; remove it", {}};
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return sysError("chmod " + dir, errno);
  return dir;
}

Result<PrivateFile> CreatePrivateFile(const std::string& prefix, const std::string& suffix, bool keep) {
  auto dir = keep ? PrivateDir() : ownRunDir();
  if (!dir) return dir.error();
  std::string path = *dir + "/" + prefix + "XXXXXX" + suffix;
  int fd;
  if (keep) {
    fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  } else {
    fd = CreateRecordedFile([&](std::string& recorded) {
      int made = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
      recorded = path;
      return made;
    });
  }
  if (fd < 0) return sysError("open " + path, errno);
  return PrivateFile{fd, path};
}

Result<std::string> KeepPrivateFile(const std::string& path) {
  auto dir = PrivateDir();
  if (!dir) return dir.error();
  std::string name = std::filesystem::path(path).filename().string();
  std::string kept = *dir + "/" + name;
  // RENAME_NOREPLACE: a file kept by another run under the same name stays.
  for (int copy = 1; ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0; ++copy) {
    if (errno != EEXIST || copy > 1000) return sysError("rename " + path, errno);
    kept = *dir + "/" + name + "-" + std::to_string(copy);
  }
  RemoveTempFile(path);
  return kept;
}

void RemoveDeadRuns() {
  std::string dir = privateDirPath();
  struct stat st;
  // Only a folder that is the user's own: nothing in another's is touched.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  auto now = std::chrono::system_clock::now();
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    std::string path = dir + "/" + name;
    if (name.rfind(kRunPrefix, 0) == 0) {
      if (deadRun(path)) dead.push_back(path);
    } else if (name.rfind(kNewPrefix, 0) == 0) {
      struct stat nst;
      if (::lstat(path.c_str(), &nst) != 0) continue;
      auto made = std::chrono::system_clock::from_time_t(nst.st_mtime);
      if (now - made > kNewGrace && deadRun(path)) dead.push_back(path);
    }
  }
  ::closedir(d);
  for (const std::string& path : dead) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

}  // namespace platform
