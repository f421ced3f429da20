// Lexical path operations on "/"-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Repeated slashes, "." and ".." resolved lexically, no trailing slash, "."
// for an empty result; ".." above the root of a rooted path is dropped.
std::string CleanPath(std::string_view path);
// Whether the path is one CleanPath leaves as it is, and holds no "..":
// not empty, no empty, "." or ".." part, no trailing slash but the root's.
bool IsCleanPath(std::string_view path);

// Everything before the last "/": "." when there is none, "/" for a path
// directly below the root. Not cleaned.
std::string DirName(std::string_view path);

}  // namespace platform
