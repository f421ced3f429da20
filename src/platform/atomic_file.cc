#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/temp_files.h"

namespace platform {

namespace {

// 0666 less the file-creation mask, or the mode of the file being replaced.
int fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int>(st.st_mode & 07777);
  int mask = -1;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<int>(std::strtol(line.c_str() + 6, nullptr, 8));
      break;
    }
  }
  if (mask < 0) {
    mask = static_cast<int>(::umask(022));
    ::umask(static_cast<mode_t>(mask));
  }
  return 0666 & ~mask;
}

// Where a chain of symbolic links ends; a link to a missing file leads to
// that file.
std::string target(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    if (char* resolved = ::realpath(cur.c_str(), nullptr)) {
      std::string out(resolved);
      std::free(resolved);
      return out;
    }
    char buf[4096];
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return cur;
    std::string link(buf, static_cast<size_t>(n));
    size_t slash = cur.rfind('/');
    if (link[0] != '/' && slash != std::string::npos) link = cur.substr(0, slash + 1) + link;
    cur = link;
  }
  return cur;
}

}  // namespace

AtomicFile::AtomicFile(std::string path, int mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (tmp_.empty()) return;
  ::unlink(tmp_.c_str());
  RemoveTempFile(tmp_);
  tmp_.clear();
}

Status AtomicFile::open() {
  std::string tmpl = path_ + ".tmp-XXXXXX";
  int fd = CreateTempFile(tmpl, O_CLOEXEC);
  if (fd < 0) return Status::Fail("open " + path_ + ": " + std::strerror(errno));
  fd_ = fd;
  tmp_ = tmpl;
  if (::fchmod(fd_, mode_) != 0) return Status::Fail("chmod " + path_ + ": " + std::strerror(errno));
  return Status::Ok();
}

void AtomicFile::Write(std::string_view data) {
  if (!error_.ok()) return;
  if (tmp_.empty()) error_ = open();
  size_t off = 0;
  while (error_.ok() && off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Status::Fail("write " + path_ + ": " + std::strerror(errno));
    } else {
      off += static_cast<size_t>(n);
    }
  }
}

Status AtomicFile::Commit() {
  if (error_.ok() && tmp_.empty()) error_ = open();
  if (error_.ok() && ::fsync(fd_) != 0) error_ = Status::Fail("sync " + path_ + ": " + std::strerror(errno));
  if (error_.ok()) {
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) error_ = Status::Fail("close " + path_ + ": " + std::strerror(errno));
  }
  if (error_.ok() && ::rename(tmp_.c_str(), path_.c_str()) != 0)
    error_ = Status::Fail("rename " + path_ + ": " + std::strerror(errno));
  if (!error_.ok()) {
    discard();
    return error_;
  }
  RemoveTempFile(tmp_);
  tmp_.clear();
  return Status::Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  AtomicFile f(path, mode);
  f.Write(data);
  return f.Commit();
}

Status ReplaceFile(const std::string& path, std::string_view data) {
  std::string to = target(path);
  return WriteFileAtomic(to, data, fileMode(to));
}

}  // namespace platform
