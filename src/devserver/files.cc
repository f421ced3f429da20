// The development server's file handlers: reads through a static file
// handler, writes, deletes and renames with copies in the trash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "devserver/server.h"
#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/utf8.h"
#include "utils/times.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// An error with the errno it came from.
struct SysError {
  int err = 0;
  std::string text;
};

const std::string& trashDirName() {
  static const std::string name = "Trash";
  return name;
}

std::string workDir(const std::string& root) { return root + "/.corbelix"; }
const char* const kWorkDir = ".corbelix";

SysError sysError(int err, const std::string& what) { return SysError{err, what + ": " + errnoText(err)}; }

// The trash directory beneath the workspace, made when missing.
std::variant<platform::UniqueFd, SysError> setupTrashDir(int ws, const std::string& root) {
  std::string rel = std::string(kWorkDir) + "/" + trashDirName();
  std::string dir = workDir(root) + "/" + trashDirName();
  if (int err = MkdirAllBeneath(ws, kWorkDir, 0777)) return sysError(err, "mkdir " + workDir(root));
  if (int err = MkdirAllBeneath(ws, rel, 0700)) return sysError(err, "mkdir " + dir);
  BeneathFd trash = OpenBeneath(ws, rel, O_RDONLY | O_DIRECTORY);
  if (trash.err) return sysError(trash.err, "open " + dir);
  ::fchmod(trash.fd.get(), 0700);
  std::string ignore = workDir(root) + "/.gitignore";
  BeneathFd work = OpenBeneath(ws, kWorkDir, O_PATH | O_DIRECTORY);
  struct stat st;
  if (!work.err && ::fstatat(work.fd.get(), ".gitignore", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    BeneathFd file = OpenBeneath(ws, std::string(kWorkDir) + "/.gitignore", O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (file.err) {
      fatal::Error("Failed to create .gitignore: %s\n", std::string("open ") + ignore + ": " + errnoText(file.err));
      fatal::Exit(1);
    }
    (void)!::write(file.fd.get(), ".*\n*\n", 5);
  }
  return std::move(trash.fd);
}

// "<base name>-<local time to the second>", and "-2", "-3"... after it when
// an entry of that second is already there. A base name too long for the
// trash directory's name limit is shortened, at a character boundary.
std::string trashName(int trashDir, const std::string& path, int copy) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  utils::ZonedTime t{static_cast<int64_t>(now), 0, static_cast<int32_t>(tm.tm_gmtoff)};
  std::string tail = "-" + utils::FormatRFC3339(t);
  if (copy > 1) tail += "-" + std::to_string(copy);
  long max = ::fpathconf(trashDir, _PC_NAME_MAX);
  size_t room = (max > 0 ? static_cast<size_t>(max) : NAME_MAX) - tail.size();
  return platform::ShortenUtf8(fs::path(path).filename().string(), room) + tail;
}

// Gives each trash entry a name of its own: make(name) creates the entry
// exclusively and answers 0, EEXIST to try the next name, or another errno.
template <typename Make>
int newTrashEntry(int trashDir, const std::string& path, std::string& name, Make make) {
  for (int copy = 1;; ++copy) {
    name = trashName(trashDir, path, copy);
    int err = make(name);
    if (err != EEXIST || copy == 1000) return err;
  }
}

// The entry's status without following it; ENOENT when it is not there.
int lstatBeneath(const BeneathParent& at, struct stat* st) {
  if (at.err) return at.err;
  return ::fstatat(at.dir.get(), at.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// A copy of the file in the trash; any failure leaves no partial copy and
// is returned, so that the caller keeps the file as it is.
std::optional<SysError> copyToTrash(int ws, const std::string& root, const std::string& rel, const std::string& path) {
  struct stat lst;
  int exists = lstatBeneath(OpenParentBeneath(ws, rel), &lst);
  if (exists == ENOENT) return std::nullopt;
  if (LeavesWorkspace(exists)) return sysError(exists, "open " + path);
  auto trash = setupTrashDir(ws, root);
  if (auto* e = std::get_if<SysError>(&trash)) return *e;
  const platform::UniqueFd& trashDir = std::get<platform::UniqueFd>(trash);
  BeneathFd in = OpenBeneath(ws, rel, O_RDONLY | O_NONBLOCK);
  if (in.err) return sysError(in.err, "open " + path);
  struct stat st;
  if (::fstat(in.fd.get(), &st) != 0) return sysError(errno, "read " + path);
  if (S_ISDIR(st.st_mode)) return SysError{EISDIR, "read " + path + ": " + errnoText(EISDIR)};
  if (!S_ISREG(st.st_mode)) return SysError{EINVAL, "read " + path + ": not a regular file"};
  std::string name;
  platform::UniqueFd out;
  int err = newTrashEntry(trashDir.get(), path, name, [&](const std::string& n) {
    out.reset(::openat(trashDir.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    return out ? 0 : errno;
  });
  std::string target = workDir(root) + "/" + trashDirName() + "/" + name;
  if (err) return sysError(err, "open " + target);
  std::optional<SysError> error;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = sysError(errno, "read " + path);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = sysError(w < 0 ? errno : ENOSPC, "write " + target);
        break;
      }
      done += w;
    }
    if (error) break;
  }
  if (!error && ::fsync(out.get()) != 0 && errno != EINVAL) error = sysError(errno, "write " + target);
  if (out.Close() != 0 && !error) error = sysError(errno, "close " + target);
  if (error) ::unlinkat(trashDir.get(), name.c_str(), 0);
  return error;
}

std::optional<SysError> renameToTrash(int ws, const std::string& root, const std::string& rel,
                                      const std::string& path) {
  BeneathParent at = OpenParentBeneath(ws, rel);
  struct stat st;
  int err = lstatBeneath(at, &st);
  if (err == ENOENT) return std::nullopt;
  if (LeavesWorkspace(err)) return sysError(err, "rename " + path);
  auto trash = setupTrashDir(ws, root);
  if (auto* e = std::get_if<SysError>(&trash)) return *e;
  std::string name;
  if (err == 0) {
    int trashDir = std::get<platform::UniqueFd>(trash).get();
    err = newTrashEntry(trashDir, path, name, [&](const std::string& n) {
      return ::renameat2(at.dir.get(), at.name.c_str(), trashDir, n.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    });
  }
  std::string target = workDir(root) + "/" + trashDirName() + "/" + name;
  if (err) return sysError(err, "rename " + path + " " + target);
  return std::nullopt;
}

// Where an open descriptor's file lies below the workspace, from the
// kernel's own record of both; nothing when it is not below it.
std::optional<std::string> pathBelow(int ws, int fd) {
  auto linkText = [](int n) -> std::optional<std::string> {
    char buf[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(n);
    ssize_t len = ::readlink(proc.c_str(), buf, sizeof buf);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(len));
  };
  auto top = linkText(ws), file = linkText(fd);
  if (!top || !file) return std::nullopt;
  std::string prefix = *top == "/" ? "/" : *top + "/";
  if (file->rfind(prefix, 0) != 0) return std::nullopt;
  return file->substr(prefix.size());
}

int statusFor(int err) {
  if (err == EACCES || err == EPERM) return 403;
  if (err == ENOENT) return 404;
  return 500;
}

Response noContent(const Request& req) { return Response{http::status::no_content, req.version()}; }

Response leaves(const Request& req, const std::string& path, const char* label) {
  return ErrorResponse(req, 403, platform::Sprintf("Invalid %sfile path '%s': %s", label, path,
                                                   "it leaves the workspace through a symbolic link"));
}

// The mapped path and the path below the workspace, or the refusal.
struct Mapped {
  std::string full, rel;
};
std::variant<Mapped, Response> mapped(const Request& req, const std::string& path, const std::string& root,
                                      const char* label) {
  auto full = FullPathName(path, root);
  if (!full) return ErrorResponse(req, 400, platform::Sprintf("Invalid %sfile path '%s': %s", label, path, full.error().message));
  return Mapped{*full, RelativePath(path)};
}

std::variant<platform::UniqueFd, Response> workspaceDir(const Request& req, const std::string& root) {
  BeneathFd ws = OpenWorkspace(root);
  if (ws.err) return ErrorResponse(req, 500, "Failed to open workspace '" + root + "': " + errnoText(ws.err));
  return std::move(ws.fd);
}

}  // namespace

Response WriteFile(const Request& req, const std::string& path, const std::string& root) {
  auto m = mapped(req, path, root, "");
  if (auto* r = std::get_if<Response>(&m)) return std::move(*r);
  // Named references, not a structured binding, which lambdas cannot use.
  const std::string& target = std::get<Mapped>(m).full;
  const std::string& rel = std::get<Mapped>(m).rel;
  auto wsOr = workspaceDir(req, root);
  if (auto* r = std::get_if<Response>(&wsOr)) return std::move(*r);
  int ws = std::get<platform::UniqueFd>(wsOr).get();
  std::string parentRel = fs::path(rel).parent_path().string();
  fs::path parent = fs::path(target).parent_path();
  if (int err = MkdirAllBeneath(ws, parentRel, 0777)) {
    if (LeavesWorkspace(err)) return leaves(req, path, "");
    return ErrorResponse(req, err == EACCES || err == EPERM ? 403 : 500,
                         platform::Sprintf("Failed to create leading directories for file '%s': %s", target,
                                           "mkdir " + parent.string() + ": " + errnoText(err)));
  }
  // A final link that leads out is refused before anything is copied.
  if (BeneathFd probe = OpenBeneath(ws, rel, O_PATH); LeavesWorkspace(probe.err)) return leaves(req, path, "");
  if (auto e = copyToTrash(ws, root, rel, target))
    return ErrorResponse(req, 500, platform::Sprintf("Failed to save file '%s': %s", target, e->text));
  auto openFailed = [&](int err, const std::string& text) {
    if (LeavesWorkspace(err)) return leaves(req, path, "");
    if (err == EACCES || err == EPERM)
      return ErrorResponse(req, 403, platform::Sprintf("Failed to write file '%s': %s", target, text));
    return ErrorResponse(req, 500, platform::Sprintf("Failed to create file '%s': %s", target, text));
  };
  // The file must be writable as an open for writing would need; a link
  // inside the workspace is written through, so it stays a link.
  std::string landing = rel;
  if (BeneathFd file = OpenBeneath(ws, rel, O_WRONLY | O_NONBLOCK); file.err != ENOENT) {
    if (file.err) return openFailed(file.err, "open " + target + ": " + errnoText(file.err));
    auto real = pathBelow(ws, file.fd.get());
    if (!real) return openFailed(EXDEV, "");
    landing = *real;
  }
  BeneathParent at = OpenParentBeneath(ws, landing);
  if (at.err) return openFailed(at.err, "open " + target + ": " + errnoText(at.err));
  // Whole or not at all: a failed write leaves the file as it was.
  platform::Status st = platform::WriteFileAtomicAt(at.dir.get(), at.name, req.body(), -1, target);
  if (!st.ok()) {
    if (st.error().code == "EACCES" || st.error().code == "EPERM")
      return ErrorResponse(req, 403, platform::Sprintf("Failed to write file '%s': %s", target, st.error().message));
    return ErrorResponse(req, 500, platform::Sprintf("Failed to copy request body to file '%s': %s", target,
                                                     st.error().message));
  }
  return noContent(req);
}

Response DeleteFile(const Request& req, const std::string& path, const std::string& root) {
  auto m = mapped(req, path, root, "");
  if (auto* r = std::get_if<Response>(&m)) return std::move(*r);
  // Named references, not a structured binding, which lambdas cannot use.
  const std::string& target = std::get<Mapped>(m).full;
  const std::string& rel = std::get<Mapped>(m).rel;
  auto wsOr = workspaceDir(req, root);
  if (auto* r = std::get_if<Response>(&wsOr)) return std::move(*r);
  int ws = std::get<platform::UniqueFd>(wsOr).get();
  if (auto e = renameToTrash(ws, root, rel, target)) {
    if (LeavesWorkspace(e->err)) return leaves(req, path, "");
    return ErrorResponse(req, e->err == EACCES || e->err == EPERM ? 403 : 500,
                         platform::Sprintf("Failed to move file '%s' to %s: %s", target, trashDirName(), e->text));
  }
  return noContent(req);
}

Response RenameFile(const Request& req, const std::string& root) {
  nlohmann::json doc = nlohmann::json::parse(req.body(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return ErrorResponse(req, 400, platform::Sprintf("Invalid file rename request: %s",
                                                     doc.is_discarded() ? "invalid JSON" : "not a JSON object"));
  auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto from = field("from"), to = field("to");
  if (!from || !to)
    return ErrorResponse(req, 400, "Invalid file rename request: json: cannot unmarshal into a text field");
  auto src = mapped(req, *from, root, "'from' ");
  if (auto* r = std::get_if<Response>(&src)) return std::move(*r);
  auto dst = mapped(req, *to, root, "'to' ");
  if (auto* r = std::get_if<Response>(&dst)) return std::move(*r);
  // Named references, not structured bindings: a lambda below captures them.
  const std::string& source = std::get<Mapped>(src).full;
  const std::string& sourceRel = std::get<Mapped>(src).rel;
  const std::string& target = std::get<Mapped>(dst).full;
  const std::string& targetRel = std::get<Mapped>(dst).rel;
  if (source == target) return noContent(req);
  auto wsOr = workspaceDir(req, root);
  if (auto* r = std::get_if<Response>(&wsOr)) return std::move(*r);
  int ws = std::get<platform::UniqueFd>(wsOr).get();
  auto failed = [&](int err, const std::string& text) {
    return ErrorResponse(req, statusFor(err),
                         platform::Sprintf("Failed to rename file '%s' to '%s': %s", source, target, text));
  };
  BeneathParent from_ = OpenParentBeneath(ws, sourceRel);
  if (LeavesWorkspace(from_.err)) return leaves(req, *from, "'from' ");
  BeneathParent to_ = OpenParentBeneath(ws, targetRel);
  if (LeavesWorkspace(to_.err)) return leaves(req, *to, "'to' ");
  struct stat st;
  if (int err = lstatBeneath(from_, &st)) return failed(err, "lstat " + source + ": " + errnoText(err));
  if (auto e = renameToTrash(ws, root, targetRel, target)) return failed(e->err, e->text);
  int err = to_.err;
  if (!err && ::renameat(from_.dir.get(), from_.name.c_str(), to_.dir.get(), to_.name.c_str()) != 0) err = errno;
  if (err) return failed(err, "rename " + source + " " + target + ": " + errnoText(err));
  return noContent(req);
}

}  // namespace devserver
