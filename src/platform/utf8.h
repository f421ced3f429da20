// UTF-8 encoding of code points.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Appends cp as one to four UTF-8 bytes; the caller checks the range.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace platform
