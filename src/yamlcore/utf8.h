// UTF-8 text as code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace yamlcore {

// Whether every byte belongs to a well-formed character (no surrogates, no
// overlong forms, nothing above U+10FFFF).
bool validUTF8(std::string_view s);

// The code points of a text; each byte that starts no well-formed character
// gives U+FFFD.
std::u32string runes(std::string_view s);

// Appends the UTF-8 form of a code point below U+110000.
void appendUtf8(std::string& s, uint32_t v);

}  // namespace yamlcore
