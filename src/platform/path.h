// Lexical path operations on "/"-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Repeated slashes, "." and ".." resolved lexically, no trailing slash, "."
// for an empty result; ".." above the root of a rooted path is dropped.
std::string CleanPath(std::string_view path);

}  // namespace platform
