// Running the tools of the stages (sam, sls, cdk, npm) as child processes.
#pragma once

#include <string>

#include "platform/result.h"
#include "utils/exec.h"

namespace buildV2 {

// "[sam build --template t.yaml]": the command's words between brackets.
std::string commandLine(const utils::Cmd& cmd);

struct ToolResult {
  platform::Status status;  // cannot start, or "exit status N"
  std::string stderrText;   // everything the tool wrote to standard error
};

// Runs cmd with the program's standard input, in a process group of its
// own; its standard error shows on ours as it comes and is kept for the
// failure message. Standard output is whatever cmd says.
ToolResult runTool(utils::Cmd& cmd);

}  // namespace buildV2
