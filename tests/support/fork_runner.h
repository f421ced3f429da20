// Runs a function in a forked child with its own environment, working
// directory and captured standard streams, for code that ends the process.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "cli_runner.h"

namespace testsupport {

struct ForkOptions {
  // Set (or, with nullopt, removed) in the child before fn runs.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // empty: unchanged
  std::string stdinText;
  int timeoutSeconds = 60;
};

// fn's result is the exit status unless it ends the process itself.
RunResult RunForked(const std::function<int()>& fn, const ForkOptions& options = {});

}  // namespace testsupport
