// Runs a function in a forked child with its own environment, working
// directory and captured standard streams, for code that ends the process.
#pragma once

#include <sys/types.h>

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

// fork() once every other thread of the process sleeps (or after a few
// seconds): a child of a busy multithreaded process can inherit a lock a
// thread held, such as the address sanitizer's allocator lock, which its
// runtime does not take across fork, and hang on its first allocation.
pid_t ForkWhenQuiet();

// fn's result is the exit status unless it ends the process itself.
RunResult RunForked(const std::function<int()>& fn, const ForkOptions& options = {});

}  // namespace testsupport
