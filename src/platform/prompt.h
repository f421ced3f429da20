// Terminal prompts: read from standard input, drawn on standard output.
//
// Without a terminal on standard input every prompt fails at once (code
// "noterminal"); Ctrl-C fails with code "interrupt", end of input with "eof".
// Callers end the run as their command says, as a rule with status 1 and no
// message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// Checks an answer: an error text to show before asking again, or none.
using Validator = std::function<std::optional<std::string>(const std::string&)>;

// Refuses an empty answer.
std::optional<std::string> Required(const std::string& answer);

// A yes/no question; an empty answer takes the default.
Result<bool> Confirm(const std::string& message, bool def);

// A text answer; an empty answer takes def when def is not empty.
Result<std::string> Input(const std::string& message, const std::string& def = "", Validator validate = nullptr);

// A text answer typed without echo (each character shown as "*").
Result<std::string> Password(const std::string& message, Validator validate = nullptr);

// One of the options, chosen with the arrow keys and Enter; typing filters
// the list. The cursor starts on def when it is one of the options.
Result<std::string> Select(const std::string& message, const std::vector<std::string>& options,
                           const std::string& def = "");

// Standard input is a terminal.
bool StdinIsTerminal();

}  // namespace platform
