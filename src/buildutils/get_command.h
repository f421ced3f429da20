// The process that runs a stage's override script.
#pragma once

#include <string>
#include <vector>

#include "utils/exec.h"

namespace buildutils {

// The process that runs an override script with these arguments, not yet
// started. Without SHELL the script runs itself; otherwise the user's shell
// runs it: an executable script (or a name on the search path) as the first
// word of the shell's command text, so that its "#!" line holds under every
// shell. Each argument stays one element of the argument vector.
utils::Cmd GetCommand(const std::string& script, const std::vector<std::string>& args);

}  // namespace buildutils
