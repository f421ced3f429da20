// The function metrics of a deployed stack.
#pragma once

#include <cstdint>
#include <string>

namespace cmd {

struct MetricsArgs {
  std::string stackName;
  std::string envName;
  std::string functionName;  // SAM: nested application IDs and the name, "/" between
  std::string functionId;    // SAM: the same with logical IDs
  std::string timespan;      // the window's length, as given
  int64_t delay = -1;        // seconds between cycles; -1: one cycle
};

// Filled by the argument hook of metrics.
extern MetricsArgs metricsArgs;

// The metrics run on metricsArgs; ends the process on every failure and,
// with a delay, runs until interrupted.
void metrics();

}  // namespace cmd
