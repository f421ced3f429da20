// UTF-8 text: encoding of code points, checks and cuts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Appends cp as one to four UTF-8 bytes; the caller checks the range.
void AppendUtf8(std::string& out, uint32_t cp);

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool ValidUtf8(std::string_view s);

// The longest start of s of at most maxBytes bytes that ends on a character
// boundary (a byte that is no UTF-8 counts as one character).
std::string ShortenUtf8(std::string_view s, size_t maxBytes);

// s with every letter in lower case, by the Unicode case tables ("ÜNÏ" is
// "ünï"); bytes that are no UTF-8 stay as they are.
std::string LowerUtf8(std::string_view s);

// The bytes of the character at s[i] (1 for a byte that is no UTF-8) and,
// when it is valid, its code point in cp; 0 when it is not.
size_t Utf8Char(std::string_view s, size_t i, int32_t& cp, bool& valid);

}  // namespace platform
