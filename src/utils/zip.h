// Zip archives of a directory, as function code packages.
#pragma once

#include <string>

#include "platform/result.h"

namespace utils {

// Writes a zip archive of source to target (temporary file renamed over it).
// A directory's contents go in under their paths relative to it, with
// directories as entries of their own and Unix modes kept; a single file
// goes in under its base name. Symbolic links are followed. Entries are
// deflated.
platform::Status CreateZip(const std::string& source, const std::string& target);

}  // namespace utils
