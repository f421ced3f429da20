#pragma once

namespace version {

// The program's version string.
inline constexpr const char* Version = "5.1.11";

}  // namespace version
