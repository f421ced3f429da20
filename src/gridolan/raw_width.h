// Internal to gridolan.
#pragma once

#include <string_view>

namespace gridolan {

// Terminal columns of text with colour sequences counted as their characters;
// a byte that is not valid UTF-8 takes one column.
int rawWidth(std::string_view text);

}  // namespace gridolan
