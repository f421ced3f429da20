/*
 * Reports changes in a folder tree through inotify, calling the handler with a path and an
 * operation text until a stop is requested. Watch walks the tree to place one watch on each folder
 * it accepts, then reads events on the calling thread, so it blocks and the handler runs there
 * too. dirs_ turns the watch descriptor of an event back into a folder path. A stop request
 * signals an eventfd that is polled beside the inotify descriptor. When the root folder itself
 * disappears, its parent is watched until a folder of that name is there again.
 */
#include "utils/watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/unique_fd.h"

namespace utils {

namespace {

// The events that WatchOpText has a word for.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_ATTRIB;
// The watched folder itself moved away or removed.
constexpr uint32_t kRootMask = IN_MOVE_SELF | IN_DELETE_SELF;

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
  // An event about the watched folder itself carries no name, and its path is the folder's.
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// A file made with O_TMPFILE has no name in its folder until it is linked,
// yet its writes are reported under the kernel's "#<inode>": a name that is
// not there. Its link is reported under the name it gets.
bool unnamedTemporary(uint32_t mask, const std::string& name, const std::string& path) {
  if (name.size() < 2 || name[0] != '#' || name.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  // After a delete or a move away the name is gone in any case, so its absence proves nothing and
  // the event is kept.
  if (mask & (IN_DELETE | IN_MOVED_FROM)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void println(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  // Flushed line by line, so that messages appear at once when the output is a pipe or a file.
  std::fflush(stdout);
}

class Watcher {
 public:
  Watcher(platform::UniqueFd fd, platform::UniqueFd wake, std::string root)
      : fd_(std::move(fd)), wake_(std::move(wake)), root_(std::move(root)) {}

  int wakeFd() const { return wake_.get(); }

  platform::Status add(const std::string& dir) {
    bool root = dir == root_;
    int wd = inotify_add_watch(fd_.get(), dir.c_str(), kWatchMask | IN_ONLYDIR | (root ? kRootMask : 0));
    if (wd < 0) return platform::Error{dir + ": " + std::strerror(errno), {}};
    // inotify returns the same descriptor for a folder that is already watched, so adding it again
    // only replaces the stored path.
    dirs_[wd] = dir;
    if (root) rootWd_ = wd;
    return {};
  }

  // The root's folder moved away or went: what the watches see is no longer
  // the tree at the root's path. They go, and the root's parent is watched
  // for a folder of the root's name, whose tree is then watched instead.
  void rootReplaced() {
    // Events of these watches may still be queued; with dirs_ empty, loop finds no folder for them
    // and drops them.
    for (const auto& [wd, dir] : dirs_) inotify_rm_watch(fd_.get(), wd);
    dirs_.clear();
    rootWd_ = -1;
    // The parent of a relative root such as "src" is empty, which stands for the current folder.
    std::string parent = std::filesystem::path(root_).parent_path().string();
    parentWd_ = inotify_add_watch(fd_.get(), parent.empty() ? "." : parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    // It may be back already.
    rootBack();
  }

  void rootBack() {
    struct stat st;
    // While the root is missing or is not a folder, the parent's watch stays and the next event
    // for that name tries again.
    if (parentWd_ < 0 || ::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    inotify_rm_watch(fd_.get(), parentWd_);
    parentWd_ = -1;
    if (platform::Status st = walk(root_); !st.ok()) println("Failed to walk directory tree " + root_ + ": " + st.error().message);
  }

  // Walks the tree in lexical order without following symbolic links.
  platform::Status walk(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // A path that cannot be read is reported and passed over, since it may have vanished during
      // the walk. Only a watch that cannot be added ends the walk with an error.
      println("Walk func got input error:  " + path + ": " + std::strerror(errno));
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return {};
    std::string name = baseName(path);
    // Hidden folders and node_modules are left out with all they contain; "." and ".." are let
    // through, as they can be given as the root.
    if ((name.size() > 1 && name[0] == '.' && name != "..") || name == "node_modules") return {};
    DIR* d = opendir(path.c_str());
    if (!d) {
      println("Walk func got input error:  " + path + ": " + std::strerror(errno));
      return {};
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
    closedir(d);
    std::sort(names.begin(), names.end());
    if (platform::Status st = add(path); !st.ok()) return st;
    for (const std::string& n : names)
      if (platform::Status st = walk(join(path, n)); !st.ok()) return st;
    return {};
  }

  // Until the wake descriptor is signalled.
  void loop(const WatchHandler& handler) {
    // The buffer is read through inotify_event pointers and needs that type's alignment.
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      if (!waitReadable(-1)) return;
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // A lasting error would make this loop spin, so it pauses for up to a second, listening
        // only for the wake signal. The pause returns false for a timeout and a wake alike, hence
        // the separate call to woken.
        report(handler, std::strerror(errno));
        (void)waitReadable(1000, false);
        if (woken()) return;
        continue;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // len covers the name with its zero padding, so this lands on the next event.
        p += sizeof(inotify_event) + ev->len;
        // Must come first: an overflow event has descriptor -1, which would match parentWd_ while
        // that is unset.
        if (ev->mask & IN_Q_OVERFLOW) {
          report(handler, "inotify event queue overflowed");
          continue;
        }
        if (ev->wd == rootWd_ && (ev->mask & kRootMask)) {
          rootReplaced();
          continue;
        }
        if (ev->wd == parentWd_) {
          if (ev->len && std::string(ev->name) == baseName(root_)) rootBack();
          continue;
        }
        auto it = dirs_.find(ev->wd);
        if (it == dirs_.end()) continue;
        std::string name = ev->len ? std::string(ev->name) : std::string();
        std::string path = join(it->second, name);
        if (!name.empty() && name[0] == '.') continue;
        if (unnamedTemporary(ev->mask, name, path)) continue;
        std::string op = WatchOpText(ev->mask);
        // Events without a word, such as the notice that a watch was removed, end here.
        if (op.empty()) continue;
        // A new folder gets its watch before the handler hears of it.
        if (op == "CREATE") {
          struct stat st;
          if (::stat(path.c_str(), &st) != 0)
            println(std::string("Stat:  ") + path + ": " + std::strerror(errno));
          else if (S_ISDIR(st.st_mode))
            (void)add(path);
        }
        handler(path, op);
      }
    }
  }

 private:
  bool woken() {
    pollfd p{wake_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Whether the watcher has events (with onEvents) before the timeout; false
  // once woken.
  bool waitReadable(int timeoutMs, bool onEvents = true) {
    for (;;) {
      // With no events requested, pending input on the inotify descriptor does not end the wait.
      pollfd p[2] = {{wake_.get(), POLLIN, 0}, {fd_.get(), static_cast<short>(onEvents ? POLLIN : 0), 0}};
      int n = ::poll(p, 2, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      // The wake signal wins over waiting events, so a stop is not held up by a busy tree.
      if (n < 0 || (p[0].revents & POLLIN)) return false;
      return n > 0;
    }
  }

  void report(const WatchHandler& handler, const std::string& error) {
    println("Error: " + error);
    // The handler learns of an error by an empty path and the operation "ERROR".
    handler("", "ERROR");
  }

  platform::UniqueFd fd_;
  platform::UniqueFd wake_;  // an eventfd, signalled to end the loop
  std::map<int, std::string> dirs_;
  const std::string root_;
  int rootWd_ = -1;
  int parentWd_ = -1;  // while the root's folder is missing
};

}  // namespace

// Joins the words of all bits set: IN_CREATE with IN_ATTRIB gives "CREATE|CHMOD". A mask with none
// of these bits gives an empty text.
std::string WatchOpText(unsigned mask) {
  std::string out;
  auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += "|";
    out += name;
  };
  add(mask & (IN_CREATE | IN_MOVED_TO), "CREATE");
  add(mask & IN_DELETE, "REMOVE");
  add(mask & IN_MODIFY, "WRITE");
  add(mask & IN_MOVED_FROM, "RENAME");
  add(mask & IN_ATTRIB, "CHMOD");
  return out;
}

platform::Status Watch(const std::string& dir, WatchHandler handler, std::stop_token stop) {
  platform::UniqueFd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!fd) return platform::Error{std::string("inotify_init1: ") + std::strerror(errno), {}};
  platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return platform::Error{std::string("eventfd: ") + std::strerror(errno), {}};
  // add recognises the root by comparing paths, so the trailing slashes have to go before both the
  // Watcher and walk receive it.
  std::string root = dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  Watcher watcher(std::move(fd), std::move(wake), root);
  if (platform::Status st = watcher.walk(root); !st.ok()) {
    println("Failed to walk directory tree " + dir + ": " + st.error().message);
    return st;
  }
  int wakeFd = watcher.wakeFd();
  // Declared after watcher and so destroyed first; that waits for a callback running on another
  // thread, so the write cannot hit a closed descriptor. If the stop was requested earlier, the
  // callback runs right here, and the eventfd keeps the signal for the first wait in loop.
  std::stop_callback onStop(stop, [wakeFd] {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  });
  watcher.loop(handler);
  return {};
}

}  // namespace utils
