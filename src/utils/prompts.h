// Ending the run when a prompt fails.
#pragma once

#include <utility>

#include "fatal/fatal.h"
#include "platform/prompt.h"
#include "platform/result.h"

namespace utils {

// The prompt's answer; a failed prompt (no terminal, interrupt, end of
// input) ends the run with the status, by default 1, and no message.
template <typename T>
T PromptOrExit(platform::Result<T> answer, int status = 1) {
  if (!answer.ok()) fatal::Exit(status);
  return std::move(answer).value();
}

}  // namespace utils
