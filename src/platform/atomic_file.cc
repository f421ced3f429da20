#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include "platform/unique_fd.h"
#include "platform/utf8.h"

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

// The longest name the directory takes.
size_t nameMax(int dir) {
  long n = ::fpathconf(dir, _PC_NAME_MAX);
  return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

// Temporary names beside base: "." + base + ".tmp-" and six random letters,
// base shortened (at a character boundary) so the whole fits the directory.
// The dot keeps them out of listings and of the workspace watcher's notices.
constexpr size_t kRandomLetters = 6;
std::string temporaryPrefix(int dir, const std::string& base) {
  const std::string dot = ".", tail = ".tmp-";
  size_t max = nameMax(dir), fixed = dot.size() + tail.size() + kRandomLetters;
  size_t room = max > fixed ? max - fixed : 0;
  return dot + ShortenUtf8(base, room) + tail;
}

std::string randomName(const std::string& prefix) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  std::random_device seed;
  std::mt19937_64 gen((uint64_t(seed()) << 32) ^ seed() ^ counter.fetch_add(1));
  std::string name = prefix;
  for (size_t i = 0; i < kRandomLetters; ++i) name += kLetters[gen() % (sizeof kLetters - 1)];
  return name;
}

// A writer holds an exclusive lock on its temporary file until the rename,
// so a temporary nobody holds is one a killed writer left. Those beside
// base are removed.
void removeStale(int dir, const std::string& prefix) {
  int scan = ::dup(dir);
  if (scan < 0) return;
  DIR* d = ::fdopendir(scan);
  if (!d) {
    ::close(scan);
    return;
  }
  ::rewinddir(d);
  std::vector<std::string> stale;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() != prefix.size() + kRandomLetters || name.substr(0, prefix.size()) != prefix) continue;
    UniqueFd fd(::openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held, now;
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same file under that name, and ours to remove.
    if (::fstatat(dir, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == held.st_ino &&
        now.st_dev == held.st_dev && held.st_uid == ::geteuid())
      ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

// Takes the writer's lock; false when a sweep of another writer holds the
// file or has removed it already, so that another name must be tried.
bool lockFresh(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// A temporary file with no name in dir (it vanishes with the process), or
// -1 where the file system has no such files.
int unnamedTemporary(int dir) {
  int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the unnamed file fd a fresh name from prefix in dir: 0, or an errno.
int linkTemporary(int fd, int dir, const std::string& prefix, std::string& tmp) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = randomName(prefix);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno == EEXIST) continue;
    if (errno == ENOENT && ::linkat(fd, "", dir, tmp.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  }
  return EEXIST;
}

// A new named temporary in dir, created exclusively and locked; its name is
// left in tmp.
int namedTemporary(int dir, const std::string& prefix, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = randomName(prefix);
    int fd = ::openat(dir, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return -1;
    if (fd < 0) continue;
    if (lockFresh(fd)) return fd;
    ::close(fd);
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
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  UniqueFd dir(::openat(dirfd, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure("open", shown, errno);
  std::string prefix = temporaryPrefix(dir.get(), base);
  removeStale(dir.get(), prefix);

  std::string tmp, recorded;
  bool named = false;
  auto fail = [&](const char* what, int e) {
    if (named) {
      ::unlinkat(dir.get(), tmp.c_str(), 0);
      RemoveTempFile(recorded);
    }
    return failure(what, shown, e);
  };
  // The content goes into a file with no name where the file system has
  // them, so a killed process leaves nothing behind; it gets a name only
  // for the rename.
  UniqueFd fd(unnamedTemporary(dir.get()));
  if (!fd) {
    fd.reset(CreateRecordedFile([&](std::string& path) {
      int made = namedTemporary(dir.get(), prefix, tmp);
      path = recorded = whereIs(dir.get(), tmp);
      return made;
    }));
    if (!fd) return failure("open", shown, errno);
    named = true;
  }
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (!named) {
    int err = 0;
    int linked = CreateRecordedFile([&](std::string& path) {
      err = linkTemporary(fd.get(), dir.get(), prefix, tmp);
      path = recorded = whereIs(dir.get(), tmp);
      return err ? -1 : fd.get();
    });
    if (linked < 0) return fail("link", err ? err : errno);
    named = true;
  }
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), base.c_str()) != 0) return fail("rename", errno);
  RemoveTempFile(recorded);
  // The lock is held up to the rename; the content was synced already.
  fd.reset();
  return Status::Ok();
}

Status ReplaceFile(const std::string& path, std::string_view data, int mode) {
  std::string to = target(path);
  return WriteFileAtomicAt(AT_FDCWD, to, data, mode, to);
}

}  // namespace platform
