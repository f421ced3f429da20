// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT", and the two older forms
// RFC 9110 says a reader must accept).
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace platform {

std::optional<std::time_t> ParseHttpDate(const std::string& text);

}  // namespace platform
