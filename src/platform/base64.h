// Standard base64 (RFC 4648 alphabet, "=" completion).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Base64Encode(std::string_view bytes);
// Strict: the length is a multiple of four, only the alphabet, "=" only at
// the end; anything else gives none.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace platform
