// The development server's way into the workspace: every file is reached
// from a descriptor of the workspace directory, and a resolution that would
// leave it (a symbolic link that is absolute, climbs above it or loops)
// fails, however the links change between requests.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "devserver/server.h"

namespace devserver {

namespace {

std::vector<std::string> components(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string c = rel.substr(start, slash - start);
    if (!c.empty() && c != ".") out.push_back(c);
    start = slash + 1;
  }
  return out;
}

BeneathFd viaOpenat2(int root, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* path = rel.empty() ? "." : rel.c_str();
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, path, &how, sizeof how);
    if (fd >= 0) return {platform::UniqueFd(static_cast<int>(fd)), 0};
    if (errno == EINTR || errno == EAGAIN) continue;
    return {platform::UniqueFd(), errno};
  }
}

// Without openat2: one component at a time, no symbolic link followed.
BeneathFd viaComponents(int root, const std::string& rel, int flags, mode_t mode) {
  std::vector<std::string> parts = components(rel);
  platform::UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir) return {platform::UniqueFd(), errno};
  if (parts.empty()) {
    int fd = ::openat(dir.get(), ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
    return fd >= 0 ? BeneathFd{platform::UniqueFd(fd), 0} : BeneathFd{platform::UniqueFd(), errno};
  }
  // A link met on the way is refused as one that leaves the workspace.
  auto failed = [](int at, const std::string& name, int err) {
    struct stat st;
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      err = EXDEV;
    return BeneathFd{platform::UniqueFd(), err};
  };
  // Each ".." would climb from the directory reached so far, the workspace's
  // own parent included: refused, whatever cleaning the callers did.
  for (const std::string& part : parts)
    if (part == "..") return {platform::UniqueFd(), EXDEV};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int fd = ::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(dir.get(), parts[i], errno);
    dir.reset(fd);
  }
  int fd = ::openat(dir.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed(dir.get(), parts.back(), errno);
  platform::UniqueFd opened(fd);
  // O_PATH with O_NOFOLLOW opens a link itself.
  struct stat st;
  if ((flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) return {platform::UniqueFd(), EXDEV};
  return {std::move(opened), 0};
}

// Whether the kernel (and any filter in front of it) lets openat2 through.
bool haveOpenat2(int root) {
  static const bool have = [root] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    long fd = ::syscall(SYS_openat2, root, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0 || (errno != ENOSYS && errno != EPERM);
  }();
  return have;
}

}  // namespace

BeneathFd OpenBeneath(int root, const std::string& rel, int flags, mode_t mode, bool componentsOnly) {
  if (!componentsOnly && haveOpenat2(root)) return viaOpenat2(root, rel, flags, mode);
  return viaComponents(root, rel, flags, mode);
}

BeneathFd OpenWorkspace(const std::string& root) {
  int fd = ::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? BeneathFd{platform::UniqueFd(fd), 0} : BeneathFd{platform::UniqueFd(), errno};
}

const BeneathFd& HeldWorkspace(const std::string& root) {
  thread_local std::string heldRoot;
  thread_local BeneathFd held;
  thread_local dev_t heldDev = 0;
  thread_local ino_t heldIno = 0;
  // The folder at the workspace's path is the workspace, as writes find it:
  // one moved away and replaced is let go.
  struct stat st;
  bool replaced = held.fd && (::stat(root.empty() ? "." : root.c_str(), &st) != 0 || st.st_dev != heldDev ||
                              st.st_ino != heldIno);
  if (!held.fd || heldRoot != root || replaced) {
    held = OpenWorkspace(root);
    heldRoot = root;
    if (held.fd && ::fstat(held.fd.get(), &st) == 0) {
      heldDev = st.st_dev;
      heldIno = st.st_ino;
    }
  }
  return held;
}

BeneathParent OpenParentBeneath(int root, const std::string& rel) {
  std::vector<std::string> parts = components(rel);
  if (parts.empty()) return {platform::UniqueFd(), "", EINVAL};
  std::string parent;
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  BeneathFd dir = OpenBeneath(root, parent, O_PATH | O_DIRECTORY);
  return {std::move(dir.fd), parts.back(), dir.err};
}

int MkdirAllBeneath(int root, const std::string& rel, mode_t mode) {
  std::vector<std::string> parts = components(rel);
  std::string done;
  platform::UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!at) return errno;
  for (const std::string& part : parts) {
    std::string next = done.empty() ? part : done + "/" + part;
    BeneathFd dir = OpenBeneath(root, next, O_PATH | O_DIRECTORY);
    if (dir.err == ENOENT) {
      if (::mkdirat(at.get(), part.c_str(), mode) != 0 && errno != EEXIST) return errno;
      dir = OpenBeneath(root, next, O_PATH | O_DIRECTORY);
    }
    if (dir.err) return dir.err;
    at = std::move(dir.fd);
    done = next;
  }
  return 0;
}

bool LeavesWorkspace(int err) { return err == EXDEV || err == ELOOP; }

}  // namespace devserver
