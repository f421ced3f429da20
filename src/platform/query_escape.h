// Escaping of a URL query component.
#pragma once

#include <string>

namespace platform {

// s escaped as a URL query component: unreserved bytes stay, a space is
// "+", every other byte is %XX.
std::string QueryEscape(const std::string& s);

}  // namespace platform
