// MD5, SHA-1, SHA-256 and HMAC-SHA256 digests, and bytes as hex text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Md5(std::string_view data);                               // raw 16 bytes
std::string Sha1(std::string_view data);                              // raw 20 bytes
std::string Sha256(std::string_view data);                            // raw 32 bytes
std::string HmacSha256(std::string_view key, std::string_view data);  // raw
// Two lower-case hex digits a byte.
std::string Hex(std::string_view bytes);

}  // namespace platform
