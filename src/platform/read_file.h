// Reads a settings or credentials file whole. Only regular files are read:
// a FIFO, device or socket would block or never end, so it is refused at
// once without a blocking open.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// The file's bytes. Errors: "open PATH: <reason>" (code "ENOENT" for a
// missing file), "read PATH: Is a directory", "open PATH: not a regular file"
// (code "NotRegular").
Result<std::string> ReadRegularFile(const std::string& path);

}  // namespace platform
