// The file-reading seam: templates and deployspec files are read
// through FsWrapper, so tests can put something else in its place.
#pragma once

#include <string>

#include "platform/result.h"

namespace utils {

class FsWrapperIface {
 public:
  virtual ~FsWrapperIface() = default;
  // The whole file; a missing file is an error that IsNotExist tells apart.
  virtual platform::Result<std::string> ReadFile(const std::string& path) = 0;
};

// Reads only a regular file, up to platform::kReadFileLimit.
class FsWrapperImpl : public FsWrapperIface {
 public:
  platform::Result<std::string> ReadFile(const std::string& path) override;
};

// Holds an FsWrapperImpl; the program never replaces it.
extern FsWrapperIface* FsWrapper;

// The error says that the file does not exist (code "ENOENT").
bool IsNotExist(const platform::Error& e);

}  // namespace utils
