#include "utils/fs.h"

#include "platform/read_file.h"

namespace utils {

platform::Result<std::string> FsWrapperImpl::ReadFile(const std::string& path) {
  return platform::ReadRegularFile(path);
}

namespace {
FsWrapperImpl defaultFsWrapper;
}
FsWrapperIface* FsWrapper = &defaultFsWrapper;

bool IsNotExist(const platform::Error& e) { return e.code == "ENOENT"; }

}  // namespace utils
