#include "platform/mkdir_all.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// strerror in the lower-case form the other messages use.
std::string errnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] += 'a' - 'A';
  return s;
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t mode) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  struct stat st;
  if (::stat(trimmed.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::Fail("mkdir " + path + ": " + errnoText(ENOTDIR));
  }
  std::string parent = dirName(trimmed);
  if (parent != trimmed) {
    Status s = MkdirAll(parent, mode);
    if (!s.ok()) return s;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::Fail("mkdir " + path + ": " + errnoText(e));
  }
  return Status::Ok();
}

}  // namespace platform
