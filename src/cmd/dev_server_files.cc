// The development server's file handlers: reads through a static file
// handler, writes, deletes and renames with copies in the trash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/dev_server.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "utils/times.h"

namespace cmd::devserver {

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

std::optional<SysError> setupTrashDir(const std::string& root) {
  std::string dir = workDir(root) + "/" + trashDirName();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return SysError{ec.value(), ec.message()};
  ::chmod(dir.c_str(), 0700);
  std::string ignore = workDir(root) + "/.gitignore";
  struct stat st;
  if (::stat(ignore.c_str(), &st) != 0 && errno == ENOENT) {
    int fd = ::open(ignore.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fatal::Error("Failed to create .gitignore: %s\n", std::string("open ") + ignore + ": " + errnoText(errno));
      fatal::Exit(1);
    }
    (void)!::write(fd, ".*\n*\n", 5);
    ::close(fd);
  }
  return std::nullopt;
}

std::string trashName(const std::string& root, const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  utils::ZonedTime t{static_cast<int64_t>(now), 0, static_cast<int32_t>(tm.tm_gmtoff)};
  return workDir(root) + "/" + trashDirName() + "/" + fs::path(path).filename().string() + "-" +
         utils::FormatRFC3339(t);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A copy of the file in the trash; any failure leaves no partial copy and
// is returned, so that the caller keeps the file as it is.
std::optional<SysError> copyToTrash(const std::string& root, const std::string& path) {
  if (!exists(path)) return std::nullopt;
  if (auto e = setupTrashDir(root)) return e;
  std::string target = trashName(root, path);
  auto failed = [](int err, const std::string& what) { return SysError{err, what + ": " + errnoText(err)}; };
  int in = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return failed(errno, "open " + path);
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    ::close(in);
    if (S_ISDIR(st.st_mode)) return SysError{EISDIR, "read " + path + ": " + errnoText(EISDIR)};
    return SysError{err ? err : EINVAL, "read " + path + ": not a regular file"};
  }
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return failed(err, "open " + target);
  }
  std::optional<SysError> error;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = failed(errno, "read " + path);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = failed(w < 0 ? errno : ENOSPC, "write " + target);
        break;
      }
      done += w;
    }
    if (error) break;
  }
  if (!error && ::fsync(out) != 0 && errno != EINVAL) error = failed(errno, "write " + target);
  if (::close(out) != 0 && !error) error = failed(errno, "close " + target);
  ::close(in);
  if (error) ::unlink(target.c_str());
  return error;
}

std::optional<SysError> renameToTrash(const std::string& root, const std::string& path) {
  if (!exists(path)) return std::nullopt;
  if (auto e = setupTrashDir(root)) return e;
  std::string target = trashName(root, path);
  if (::rename(path.c_str(), target.c_str()) != 0)
    return SysError{errno, "rename " + path + " " + target + ": " + errnoText(errno)};
  return std::nullopt;
}

int statusFor(int err) {
  if (err == EACCES || err == EPERM) return 403;
  if (err == ENOENT) return 404;
  return 500;
}

Response noContent(const Request& req) { return Response{http::status::no_content, req.version()}; }

// The mapped path, or the refusal.
std::variant<std::string, Response> mapped(const Request& req, const std::string& path, const std::string& root,
                                           const char* label, bool followLast) {
  auto full = FullPathName(path, root);
  if (!full) return ErrorResponse(req, 400, platform::Sprintf("Invalid %sfile path '%s': %s", label, path, full.error().message));
  if (!InsideWorkspace(*full, root, followLast))
    return ErrorResponse(req, 403, platform::Sprintf("Invalid %sfile path '%s': %s", label, path,
                                                     "it leaves the workspace through a symbolic link"));
  return *full;
}

}  // namespace

Response WriteFile(const Request& req, const std::string& path, const std::string& root) {
  auto m = mapped(req, path, root, "", true);
  if (auto* r = std::get_if<Response>(&m)) return std::move(*r);
  const std::string& target = std::get<std::string>(m);
  std::error_code ec;
  fs::path parent = fs::path(target).parent_path();
  fs::create_directories(parent, ec);
  if (ec)
    return ErrorResponse(req, ec.value() == EACCES || ec.value() == EPERM ? 403 : 500,
                         platform::Sprintf("Failed to create leading directories for file '%s': %s", target,
                                           "mkdir " + parent.string() + ": " + ec.message()));
  if (auto e = copyToTrash(root, target))
    return ErrorResponse(req, 500, platform::Sprintf("Failed to save file '%s': %s", target, e->text));
  int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    int err = errno;
    std::string text = "open " + target + ": " + errnoText(err);
    if (err == EACCES || err == EPERM)
      return ErrorResponse(req, 403, platform::Sprintf("Failed to write file '%s': %s", target, text));
    return ErrorResponse(req, 500, platform::Sprintf("Failed to create file '%s': %s", target, text));
  }
  const std::string& body = req.body();
  size_t done = 0;
  while (done < body.size()) {
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return ErrorResponse(req, 500, platform::Sprintf("Failed to copy request body to file '%s': %s", target,
                                                       "write " + target + ": " + errnoText(err)));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return noContent(req);
}

Response DeleteFile(const Request& req, const std::string& path, const std::string& root) {
  auto m = mapped(req, path, root, "", false);
  if (auto* r = std::get_if<Response>(&m)) return std::move(*r);
  const std::string& target = std::get<std::string>(m);
  if (auto e = renameToTrash(root, target))
    return ErrorResponse(req, e->err == EACCES || e->err == EPERM ? 403 : 500,
                         platform::Sprintf("Failed to move file '%s' to %s: %s", target, trashDirName(), e->text));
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
  auto src = mapped(req, *from, root, "'from' ", false);
  if (auto* r = std::get_if<Response>(&src)) return std::move(*r);
  auto dst = mapped(req, *to, root, "'to' ", false);
  if (auto* r = std::get_if<Response>(&dst)) return std::move(*r);
  const std::string& source = std::get<std::string>(src);
  const std::string& target = std::get<std::string>(dst);
  if (source == target) return noContent(req);
  auto failed = [&](int err, const std::string& text) {
    return ErrorResponse(req, statusFor(err),
                         platform::Sprintf("Failed to rename file '%s' to '%s': %s", source, target, text));
  };
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return failed(errno, "lstat " + source + ": " + errnoText(errno));
  if (auto e = renameToTrash(root, target)) return failed(e->err, e->text);
  if (::rename(source.c_str(), target.c_str()) != 0)
    return failed(errno, "rename " + source + " " + target + ": " + errnoText(errno));
  return noContent(req);
}

}  // namespace cmd::devserver
