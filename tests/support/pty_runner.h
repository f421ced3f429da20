// Runs a program, or a function in a child process, on a pseudo-terminal,
// typing input when the expected output has appeared.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Waits until the terminal shows waitFor (after what earlier steps matched),
// then types send.
struct PtyStep {
  std::string waitFor;
  std::string send;
};

struct PtyOptions {
  std::vector<std::string> args;
  // Added to the clean environment (PATH, HOME, LANG, TERM=xterm,
  // AWS_EC2_METADATA_DISABLED=true); nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;      // defaults to the home
  std::string home;     // defaults to a fresh temporary directory
  std::string program;  // defaults to CorbelixBinary()
  std::vector<PtyStep> steps;
  // Standard input from /dev/null instead of the terminal.
  bool stdinNull = false;
  int timeoutSeconds = 60;
};

struct PtyResult {
  int status = -1;     // exit status, or 128+signal
  std::string output;  // everything written to the terminal
  bool stepsDone = false;
};

PtyResult RunOnPty(const PtyOptions& options);

// Runs fn in a forked child whose standard streams are the terminal; its
// result is the exit status.
PtyResult RunFunctionOnPty(const std::function<int()>& fn, const std::vector<PtyStep>& steps = {},
                           int timeoutSeconds = 60);

}  // namespace testsupport
