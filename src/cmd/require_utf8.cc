#include "cmd/require_utf8.h"

#include <string>

#include "fatal/fatal.h"
#include "platform/utf8.h"

namespace cmd {

void requireUtf8(std::string_view argument, std::string_view text) {
  if (!platform::ValidUtf8(text)) fatal::Fail("Argument %s is not valid UTF-8\n", std::string(argument));
}

}  // namespace cmd
