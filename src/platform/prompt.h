// Terminal prompts: read from standard input, drawn on standard output.
//
// Every prompt names its need (what it asks for, and what gives the answer
// without a terminal) through Ask, so the program's prompts are all known
// from the start of a run. Without a terminal on standard input every prompt
// fails at once (code "noterminal"); Ctrl-C fails with code "interrupt", end
// of input with "eof". Commands go through utils/prompts.h, which ends the
// run on these failures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// What a prompt asks for ("for the stack name", "whether to delete the
// stack") and what supplies the answer without it ("--stack-name, or
// --non-interactive"). Each is a constexpr object at namespace scope.
struct PromptNeed {
  const char* what;
  const char* supply;
  // The prompt always answered before this one, where there is one: without
  // a terminal that one ends the run first.
  const PromptNeed* after = nullptr;
};

// Every need that a prompt call of the program names, reached or not.
std::vector<const PromptNeed*> DeclaredPromptNeeds();

namespace promptdetail {
bool declare(const PromptNeed& need);
template <const PromptNeed& N>
inline const bool declared = declare(N);
}  // namespace promptdetail

class Asking;
template <const PromptNeed& N>
Asking Ask();

// The need of one prompt call. Only Ask makes one, and the call of Ask puts
// the need on the declared list at start-up.
class Asking {
 public:
  const PromptNeed& need() const { return *need_; }

 private:
  explicit Asking(const PromptNeed& need) : need_(&need) {}
  template <const PromptNeed& N>
  friend Asking Ask();
  const PromptNeed* need_;
};

// Naming declared<N> here instantiates it wherever Ask<N> is called, and its
// initialisation at start-up puts N on the list.
template <const PromptNeed& N>
Asking Ask() {
  static_cast<void>(promptdetail::declared<N>);
  return Asking(N);
}

// Checks an answer: an error text to show before asking again, or none.
using Validator = std::function<std::optional<std::string>(const std::string&)>;

// Refuses an empty answer.
std::optional<std::string> Required(const std::string& answer);

// A yes/no question; an empty answer takes the default.
Result<bool> Confirm(const Asking& need, const std::string& message, bool def);

// A text answer; an empty answer takes def when def is not empty.
Result<std::string> Input(const Asking& need, const std::string& message, const std::string& def = "",
                          Validator validate = nullptr);

// A text answer typed without echo (each character shown as "*").
Result<std::string> Password(const Asking& need, const std::string& message, Validator validate = nullptr);

// One of the options, chosen with the arrow keys and Enter; typing filters
// the list. The cursor starts on def when it is one of the options.
Result<std::string> Select(const Asking& need, const std::string& message, const std::vector<std::string>& options,
                           const std::string& def = "");

// A text answer read from the controlling terminal (/dev/tty) and drawn on
// it, whatever standard input and output are: standard input may carry the
// command's data. Fails with "noterminal" when the process has none.
Result<std::string> TerminalInput(const Asking& need, const std::string& message);

// Standard input is a terminal.
bool StdinIsTerminal();

}  // namespace platform
