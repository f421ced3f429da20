// corbelix pluck-event: the input event a function logged right after its
// most recent START line, alone on standard output.
#include <chrono>
#include <string>

#include "cmd/command.h"
#include "cmd/logs.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "config/params.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "utils/times.h"

namespace cmd {

namespace {

Command pluckEventCmd;

platform::Status pluckEventArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  (void)p.BindFlagValues(c.Flags());
  logsArgs = LogsArgs{};
  logsArgs.stackName = p.GetString("stack-name");
  if (logsArgs.stackName.empty()) return config::RequiredParameter("stack-name");
  logsArgs.envName = p.GetString("env-name");
  if (logsArgs.envName.empty()) return config::RequiredParameter("env-name");
  logsArgs.functionName = p.GetString("function-name");
  logsArgs.functionId = p.GetString("function-id");
  if (logsArgs.functionName.empty() && logsArgs.functionId.empty())
    return platform::Status::Fail("Either function-id or function-name must be specified");
  if (!logsArgs.functionName.empty() && !logsArgs.functionId.empty())
    return platform::Status::Fail("Only one of function-id and function-name may be specified");
  std::string since = p.GetString("since");
  auto d = utils::ParseDuration("-" + since);
  if (!d) return platform::Status::Fail(platform::Sprintf("Cannot parse \"%s\"; use duration like 10m, 24h", since));
  int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::CurrentClock().Now().time_since_epoch()).count();
  logsArgs.startTime = (now + *d) / 1000000000 * 1000;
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
