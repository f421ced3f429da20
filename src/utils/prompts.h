// The prompts of the commands: the answer, or the end of the run.
//
// Without a terminal a prompt prints "Error: cannot ask <what>: standard
// input is not a terminal; use <supply>" on standard error, from its need,
// and the run ends with status 1; a confirmation that cannot be asked is no
// "no". An interrupt or the end of input ends the run with status 1 and no
// message.
#pragma once

#include <string>
#include <vector>

#include "platform/prompt.h"

namespace utils {

bool Confirm(const platform::Asking& need, const std::string& message, bool def);
std::string Input(const platform::Asking& need, const std::string& message, const std::string& def = "",
                  platform::Validator validate = nullptr);
std::string Password(const platform::Asking& need, const std::string& message,
                     platform::Validator validate = nullptr);
std::string Select(const platform::Asking& need, const std::string& message,
                   const std::vector<std::string>& options, const std::string& def = "");
// Read from the controlling terminal, whatever standard input is.
std::string TerminalInput(const platform::Asking& need, const std::string& message);

// Ends the run as a prompt that cannot be asked does, for the reason given.
[[noreturn]] void CannotAsk(const platform::Asking& need,
                            const char* reason = "standard input is not a terminal");

// For what asks the user through a tool of theirs (an editor): ends the run
// as CannotAsk does when standard input is no terminal.
void RequireTerminal(const platform::Asking& need);

}  // namespace utils
