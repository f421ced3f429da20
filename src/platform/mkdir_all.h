// Directories with their missing parents.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/result.h"

namespace platform {

// Creates path and its missing parents with mode (before the process's
// file-creation mask); an existing directory is fine. Errors: "mkdir <path>:
// <cause>".
Status MkdirAll(const std::string& path, mode_t mode);

}  // namespace platform
