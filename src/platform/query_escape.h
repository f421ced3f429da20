// Escaping of a URL query component.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// s escaped as a URL query component: unreserved bytes stay, a space is
// "+", every other byte is %XX.
std::string QueryEscape(const std::string& s);
// The reverse: %XX escapes decoded and "+" read as a space; a malformed
// escape is an error.
Result<std::string> QueryUnescape(const std::string& s);

}  // namespace platform
