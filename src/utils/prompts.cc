/*
 * Turns the platform's prompt results into plain values, so commands need no error handling of
 * their own. Each prompt hands its result to answered, which returns the value or ends the run.
 * CannotAsk is the shared way out when there is no terminal, and RequireTerminal reaches it before
 * anything is asked.
 */
#include "utils/prompts.h"

#include <string>
#include <utility>

#include "fatal/fatal.h"

namespace utils {

namespace {

template <typename T>
T answered(platform::Result<T> answer, const platform::Asking& need) {
  if (answer.ok()) return std::move(answer).value();
  // CannotAsk does not return, so the silent exit below is left for the other errors, such as an
  // interrupt.
  if (answer.error().code == "noterminal") CannotAsk(need);
  fatal::Exit(1);
}

}  // namespace

void CannotAsk(const platform::Asking& need, const char* reason) {
  fatal::Error("Error: cannot ask %s: %s; use %s\n", std::string(need.need().what), std::string(reason),
               std::string(need.need().supply));
  fatal::Exit(1);
}

void RequireTerminal(const platform::Asking& need) {
  if (!platform::StdinIsTerminal()) CannotAsk(need);
}

// A prompt that fails ends the run; it never counts as def or as false.
bool Confirm(const platform::Asking& need, const std::string& message, bool def) {
  return answered(platform::Confirm(need, message, def), need);
}

std::string Input(const platform::Asking& need, const std::string& message, const std::string& def,
                  platform::Validator validate) {
  return answered(platform::Input(need, message, def, std::move(validate)), need);
}

std::string Password(const platform::Asking& need, const std::string& message, platform::Validator validate) {
  return answered(platform::Password(need, message, std::move(validate)), need);
}

std::string Select(const platform::Asking& need, const std::string& message,
                   const std::vector<std::string>& options, const std::string& def) {
  return answered(platform::Select(need, message, options, def), need);
}

std::string TerminalInput(const platform::Asking& need, const std::string& message) {
  return answered(platform::TerminalInput(need, message), need);
}

}  // namespace utils
