#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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

AtomicFile::~AtomicFile() {
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

Status AtomicFile::Commit() {
  std::string tmpl = path_ + ".tmp-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) return Status::Fail("open " + path_ + ": " + std::strerror(errno));
  tmp_ = buf.data();
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(fd);
    return Status::Fail(std::string(what) + " " + path_ + ": " + std::strerror(e));
  };
  if (::fchmod(fd, mode_) != 0) return fail("chmod");
  size_t off = 0;
  while (off < data_.size()) {
    ssize_t n = ::write(fd, data_.data() + off, data_.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) return Status::Fail("close " + path_ + ": " + std::strerror(errno));
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return Status::Fail("rename " + path_ + ": " + std::strerror(errno));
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
