#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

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

}  // namespace platform
