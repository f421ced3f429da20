// System error texts in the form the program's messages use.
#pragma once

#include <string>

namespace platform {

// strerror's text for e, its first letter lower-cased unless the word is an
// acronym: "no such file or directory".
std::string ErrnoText(int e);

}  // namespace platform
