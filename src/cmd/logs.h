// The function log reader shared by logs and pluck-event, and the time
// flags' reader shared with history.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/command.h"
#include "platform/result.h"

namespace cmd {

struct LogsArgs {
  std::string stackName;
  std::string envName;
  std::string functionName;  // SAM: nested application IDs and the name, "/" between
  std::string functionId;    // SAM: the same with logical IDs
  int64_t startTime = 0;     // Unix milliseconds
  int64_t endTime = 0;       // Unix milliseconds; 0: no end
  bool stream = false;
  bool pluck = false;  // print the event logged after the last START line
  bool quiet = false;  // no progress, account or group header lines
};

// Filled by the argument hook of logs or pluck-event.
extern LogsArgs logsArgs;

// A time flag as Unix milliseconds: an RFC 3339 date-time, a time without a
// zone (UTC), or a date alone (its first second when start, else its last).
// An unreadable text ends the process with status 1.
int64_t parseTime(const std::string& text, bool start);

// Binds the command's flags and resets logsArgs with the stack, environment
// and function flags; refuses positional arguments and missing names.
platform::Status readLogsTarget(Command& c, const Args& args);

// The start of a "since" window as Unix milliseconds, or the flag's error.
platform::Result<int64_t> sinceStart(const std::string& since);

// The log reader on logsArgs; ends the process on every failure.
void logs();

}  // namespace cmd
