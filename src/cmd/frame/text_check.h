// The check of the text a command was given, which the frame runs for every
// command after its positional check and before its argument hook, so that
// nothing is sent before it. What a command sends (a JSON body, a query, a
// header) or writes for a tool must be UTF-8, and what it sends in a header
// must hold no line break; a value used only on this machine may hold any
// bytes (Flag::Use).
#pragma once

#include <optional>
#include <string>

#include "cmd/frame/command.h"

namespace cmd::frame {

// The line that refuses the first value that may not be used, naming where
// it came from ("Argument --git-url is not valid UTF-8", "Environment
// variable CORBELIX_SESSION_TOKEN holds a line break ..."), or nothing. A
// flag the command line did not give is read where the project settings
// registry reads it: the environment, then the settings files.
std::optional<std::string> RefusedText(Command& c, const Args& positional);

}  // namespace cmd::frame
