// Re-indenting of a JSON text that keeps it as it stands: member order,
// number texts and string escapes are the input's own, since only the white
// space between tokens changes.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Two spaces per level, no line prefix, one member or element per line,
// ": " after a member name, {} and [] for empty ones. Fails, with the
// scanner's message, when the text is not one valid JSON value.
Result<std::string> IndentJson(std::string_view text);

}  // namespace platform
