// corbelix invoke: one function of a deployed stack run through Lambda
// Invoke, its result and the tail of its log printed.
#pragma once

#include <string>

namespace cmd {

struct InvokeArgs {
  std::string stackName;
  std::string envName;
  std::string functionName;  // SAM: nested application IDs and the name, "/" between
  std::string functionId;    // SAM: the same with logical IDs
  std::string inputString;
  std::string inputFile;
  bool readStdin = false;
  bool suppressLogOutput = false;
  std::string invocationType;  // "RequestResponse", "Event" or "DryRun"
};

// Filled by the argument hook of invoke.
extern InvokeArgs invokeArgs;

// The run of invoke on invokeArgs; ends the process on every failure.
void invokeFunction();

}  // namespace cmd
