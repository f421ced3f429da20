#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/format.h"
#include "platform/hot.h"
#include "platform/prefault.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

Error readError(const std::string& path, int e) { return Error{Sprintf("read %s: %s", path, std::strerror(e)), ""}; }

Error tooLarge(const std::string& path, std::size_t limit) {
  std::string size = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
  return Error{Sprintf("read %s: file is larger than %s", path, size), "TooLarge"};
}

// Reads up to n bytes at p; fewer only at the end of the file.
PLATFORM_HOT ssize_t readFull(int fd, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

Result<UniqueFd> OpenRegularFile(const std::string& path, std::size_t limit, std::size_t* size) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  UniqueFd owner(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!owner) {
    int e = errno;
    return Error{Sprintf("open %s: %s", path, std::strerror(e)), e == ENOENT ? "ENOENT" : ""};
  }
  int fd = owner.get();
  struct stat st;
  if (::fstat(fd, &st) != 0) return readError(path, errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return readError(path, EISDIR);
    return Error{Sprintf("open %s: not a regular file", path), "NotRegular"};
  }
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit) return tooLarge(path, limit);
  // FUSE and network file systems honour the flag on regular files too and
  // would answer EAGAIN.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return readError(path, errno);
  *size = static_cast<std::size_t>(st.st_size);
  return owner;
}

PLATFORM_HOT Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  std::size_t size = 0;
  auto owner = OpenRegularFile(path, limit, &size);
  if (!owner) return owner.error();
  return ReadOpenedFile(path, owner->get(), size, limit);
}

PLATFORM_HOT Result<std::string> ReadOpenedFile(const std::string& path, int fd, std::size_t size, std::size_t limit) {
  // One buffer of the file's size, filled in place, its pages made
  // resident at once rather than one fault each as the read fills them.
  std::string out;
  out.reserve(size);
  PrefaultWrite(out.data(), size);
  out.resize(size);
  ssize_t n = readFull(fd, out.data(), out.size());
  if (n < 0) return readError(path, errno);
  if (static_cast<std::size_t>(n) < out.size()) {
    out.resize(static_cast<std::size_t>(n));  // shrank since fstat
    return out;
  }
  // A file that grew since fstat, or one whose size the system does not
  // report (/proc), goes on to its end, within the limit.
  char more[16384];
  while (true) {
    n = readFull(fd, more, sizeof more);
    if (n < 0) return readError(path, errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) return tooLarge(path, limit);
    out.append(more, static_cast<std::size_t>(n));
  }
  return out;
}

bool IsNotExist(const Error& e) { return e.code == "ENOENT"; }

}  // namespace platform
