// Runs a child of a phase: standard input and output are the program's, its
// standard error is shown as it comes and kept for the failure message.
#pragma once

#include <string>

#include "platform/result.h"
#include "utils/exec.h"

namespace buildutils {

struct ShownRun {
  platform::Status status;  // a failure to start, or "exit status N"
  std::string errOutput;    // everything the child wrote to standard error
};

ShownRun runShown(utils::Cmd& cmd);

}  // namespace buildutils
