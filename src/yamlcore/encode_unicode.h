// Unicode character classes that the map key order needs.
#pragma once

namespace yamlcore {

bool isUnicodeLetter(char32_t c);
bool isUnicodeDigit(char32_t c);

}  // namespace yamlcore
