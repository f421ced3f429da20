// Escaping of a URL query component, and the one decoder of percent escapes.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// s escaped as a URL query component: unreserved bytes stay, a space is
// "+", every other byte is %XX.
std::string QueryEscape(const std::string& s);
// %XX escapes decoded (either case of hex digit), and "+" read as a space
// when plusIsSpace; a malformed escape is an error.
Result<std::string> PercentDecode(std::string_view s, bool plusIsSpace);
// The reverse of QueryEscape.
inline Result<std::string> QueryUnescape(const std::string& s) { return PercentDecode(s, true); }

}  // namespace platform
