#include "platform/mkdir_all.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"
#include "platform/path.h"

namespace platform {

Status MkdirAll(const std::string& path, mode_t mode) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  struct stat st;
  if (::stat(trimmed.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::Fail("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  }
  std::string parent = DirName(trimmed);
  if (parent != trimmed) {
    Status s = MkdirAll(parent, mode);
    if (!s.ok()) return s;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
    return Status::Fail("mkdir " + path + ": " + ErrnoText(e));
  }
  return Status::Ok();
}

}  // namespace platform
