// The check of text the user gave that is sent on.
#pragma once

#include <string_view>

namespace cmd {

// Text the user gave that is sent on must be UTF-8, which JSON carries
// unchanged: otherwise the run ends (status 1) naming the argument, before
// anything is sent.
void requireUtf8(std::string_view argument, std::string_view text);

}  // namespace cmd
