/*
 * Reads a whole file into memory with plain system calls and turns a failure into an error that
 * names the operation, the path and the system's reason. Only a missing file gets a code, the one
 * IsNotExist looks for, so callers can tell absence from other failures. FsWrapper points at a
 * static object, which no caller may delete.
 */
#include "utils/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.h"

namespace utils {

namespace {

platform::Error fileError(const char* op, const std::string& path, int e) {
  return {platform::Sprintf("%s %s: %s", op, path, std::strerror(e)), e == ENOENT ? "ENOENT" : ""};
}

}  // namespace

platform::Result<std::string> FsWrapperImpl::ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // Opening a directory read-only succeeds, so it is refused here.
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fileError("read", path, EISDIR);
  }
  std::string data;
  // Read at the file's size: growing the text as it comes touches twice the
  // memory and copies it.
  if (known && S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  // Runs until read returns 0, so the size from fstat is only a hint.
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fileError("read", path, e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {
FsWrapperImpl defaultFsWrapper;
}
FsWrapperIface* FsWrapper = &defaultFsWrapper;

bool IsNotExist(const platform::Error& e) { return e.code == "ENOENT"; }

}  // namespace utils
