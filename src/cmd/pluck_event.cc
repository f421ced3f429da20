// corbelix pluck-event: the input event a function logged right after its
// most recent START line, alone on standard output.
#include <chrono>
#include <string>

#include "cmd/command.h"
#include "cmd/logs.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "config/params.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "utils/times.h"

namespace cmd {

namespace {

Command pluckEventCmd;

platform::Status pluckEventArguments(Command& c, const Args& args) {
  if (auto st = readLogsTarget(c, args); !st.ok()) return st;
  if (logsArgs.functionName.empty() && logsArgs.functionId.empty())
    return platform::Status::Fail("Either function-id or function-name must be specified");
  if (!logsArgs.functionName.empty() && !logsArgs.functionId.empty())
    return platform::Status::Fail("Only one of function-id and function-name may be specified");
  auto start = sinceStart(config::ParamConfig().GetString("since"));
  if (!start.ok()) return platform::Status::Fail(start.error().message);
  logsArgs.startTime = *start;
  logsArgs.pluck = true;
  logsArgs.quiet = true;
  return {};
}

Registration pluckEventRegistration("pluck-event", [] {
  pluckEventCmd.Use = "pluck-event";
  pluckEventCmd.Short = "Find a function input event";
  pluckEventCmd.Long =
      "Find a function input event by searching the function's CloudWatch logs for a JSON string\n"
      "logged immediately after the function's START event. The most recent START event is used.";
  auto& f = pluckEventCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("function-name", "", "", "Search for a function's events by name");
  f.String("function-id", "f", "", "Search for a function's events by logical ID");
  f.String("since", "", "48h", "Search logs from <time> ago, where <time> is 20m, 24h, etc.");
  addAwsAccessFlags(pluckEventCmd);
  pluckEventCmd.ArgumentHook = pluckEventArguments;
  pluckEventCmd.RunHook = [](Command&, const Args&) { logs(); };
  RootCmd.AddCommand(&pluckEventCmd);
});

}  // namespace

}  // namespace cmd
