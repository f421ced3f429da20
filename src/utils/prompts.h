// Ending the run when a prompt fails.
#pragma once

#include <string>
#include <utility>

#include "fatal/fatal.h"
#include "platform/prompt.h"
#include "platform/result.h"

namespace utils {

// What a prompt asks ("for the stack name", "whether to ...") and what gives
// the answer without it ("--stack-name"), for the line a prompt that has no
// terminal prints.
struct PromptNeed {
  std::string what;
  std::string supply;
};

// "Error: cannot ask <what>: standard input is not a terminal; use
// <supply>" on standard error, when the prompt failed for want of a
// terminal; nothing for any other failure (an interrupt, end of input).
void ReportUnaskedPrompt(const platform::Error& failure, const PromptNeed& need);

// The prompt's answer; a failed prompt (no terminal, interrupt, end of
// input) ends the run with the status, by default 1, and no message.
template <typename T>
T PromptOrExit(platform::Result<T> answer, int status = 1) {
  if (!answer.ok()) fatal::Exit(status);
  return std::move(answer).value();
}

// The same, with the line of ReportUnaskedPrompt before the end.
template <typename T>
T PromptOrExit(platform::Result<T> answer, const PromptNeed& need, int status = 1) {
  if (!answer.ok()) {
    ReportUnaskedPrompt(answer.error(), need);
    fatal::Exit(status);
  }
  return std::move(answer).value();
}

}  // namespace utils
