#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/temp_files.h"

namespace platform {

namespace {

// 0666 less the file-creation mask, or the mode of the file being replaced.
int fileMode(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) return static_cast<int>(st.st_mode & 07777);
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

// "<what> <path>: <system text>", with the errno's name as the code.
Status failure(const char* what, const std::string& path, int e) {
  const char* name = ::strerrorname_np(e);
  return Status::Fail(std::string(what) + " " + path + ": " + std::strerror(e), name ? name : "");
}

// A new file beside name, "." + its base name + ".tmp-" and six random
// letters, created exclusively; its name is left in tmp. The dot keeps it
// out of listings and of the workspace watcher's notices.
int createTemporary(int dirfd, const std::string& name, std::string& tmp) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  std::random_device seed;
  std::mt19937_64 gen((uint64_t(seed()) << 32) ^ seed() ^ counter.fetch_add(1));
  for (int attempt = 0; attempt < 100; ++attempt) {
    size_t slash = name.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    tmp = name.substr(0, base) + "." + name.substr(base) + ".tmp-";
    for (int i = 0; i < 6; ++i) tmp += kLetters[gen() % (sizeof kLetters - 1)];
    int fd = ::openat(dirfd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

// The whole path of a name under a directory descriptor, for the removal at
// the end of the process, which runs from no directory in particular.
std::string whereIs(int dirfd, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string dir;
  if (dirfd == AT_FDCWD) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) dir = buf;
  } else {
    char buf[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0) dir.assign(buf, static_cast<size_t>(n));
  }
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace

AtomicFile::AtomicFile(std::string path, int mode) : path_(std::move(path)), mode_(mode) {}

AtomicFile::~AtomicFile() = default;

Status AtomicFile::Commit() { return WriteFileAtomicAt(AT_FDCWD, path_, data_, mode_, path_); }

Status WriteFileAtomic(const std::string& path, std::string_view data, int mode) {
  AtomicFile f(path, mode);
  f.Write(data);
  return f.Commit();
}

Status WriteFileAtomicAt(int dirfd, const std::string& name, std::string_view data, int mode,
                         const std::string& shown) {
  if (mode == -1) mode = fileMode(dirfd, name);
  std::string tmp, recorded;
  int fd = CreateRecordedFile([&](std::string& path) {
    int made = createTemporary(dirfd, name, tmp);
    path = recorded = whereIs(dirfd, tmp);
    return made;
  });
  if (fd < 0) return failure("open", shown, errno);
  auto fail = [&](const char* what, bool open) {
    int e = errno;
    if (open) ::close(fd);
    ::unlinkat(dirfd, tmp.c_str(), 0);
    RemoveTempFile(recorded);
    return failure(what, shown, e);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", true);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", true);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", true);
  if (::close(fd) != 0) return fail("close", false);
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) return fail("rename", false);
  RemoveTempFile(recorded);
  return Status::Ok();
}

Status ReplaceFile(const std::string& path, std::string_view data, int mode) {
  std::string to = target(path);
  return WriteFileAtomicAt(AT_FDCWD, to, data, mode, to);
}

}  // namespace platform
