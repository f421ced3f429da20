// The argument checks of logs, pluck-event and history: each refusal, its
// message and status, before any request is made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

TEST(LogsArguments, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string message;  // on standard error
  } cases[] = {
      {{"logs", "-n", "api", "-e", "prod", "extra"}, {}, 255, "no positional arguments are accepted"},
      {{"logs", "-e", "prod"}, {}, 255, "The required flag 'stack-name' was not provided"},
      {{"logs", "-n", "api"}, {}, 255, "The required flag 'env-name' was not provided"},
      {{"logs", "-n", "api", "-e", "prod", "--since", "1h", "--start-time", "2019-06-01"}, {}, 255,
       "The flag 'since' cannot be used with 'start-time'"},
      {{"logs", "-n", "api", "-e", "prod", "--since", "1h", "--end-time", "2019-06-01"}, {}, 255,
       "The flag 'since' cannot be used with 'end-time'"},
      {{"logs", "-n", "api", "-e", "prod", "--since", "-5m"}, {}, 255, "Cannot parse \"-5m\"; use duration like 10m, 24h"},
      {{"logs", "-n", "api", "-e", "prod", "--since", ""}, {}, 255, "Cannot parse \"\"; use duration like 10m, 24h"},
      {{"logs", "-n", "api", "-e", "prod", "--start-time", "2019-06-01T25:00:00"}, {}, 1, "Failed to parse: "},
      {{"logs", "-n", "api", "-e", "prod", "--end-time", "June"}, {}, 1, "Failed to parse: "},
      // A since from the environment gives way to the start time: the run
      // goes on to its first request.
      {{"logs", "-n", "api", "-e", "prod", "--start-time", "2019-06-01"}, {{"CORBELIX_SINCE", "1h"}}, 1,
       "Failed to get region for environment prod:\n"},
      {{"pluck-event", "-n", "api", "-e", "prod", "-f", "Fn", "extra"}, {}, 255, "no positional arguments are accepted"},
      {{"pluck-event", "-e", "prod", "-f", "Fn"}, {}, 255, "The required flag 'stack-name' was not provided"},
      {{"pluck-event", "-n", "api", "-f", "Fn"}, {}, 255, "The required flag 'env-name' was not provided"},
      {{"pluck-event", "-n", "api", "-e", "prod"}, {}, 255, "Either function-id or function-name must be specified"},
      {{"pluck-event", "-n", "api", "-e", "prod", "-f", "Fn", "--function-name", "fn"}, {}, 255,
       "Only one of function-id and function-name may be specified"},
      {{"pluck-event", "-n", "api", "-e", "prod", "-f", "Fn", "--since", "-1h"}, {}, 255,
       "Cannot parse \"-1h\"; use duration like 10m, 24h"},
      {{"history", "-n", "api", "extra"}, {}, 255, "no positional arguments are accepted"},
      {{"history"}, {}, 255, "Either a stack name or an environment name must be given"},
      {{"history", "-n", "api", "-c", "stackName, status"}, {}, 255, "' status' is not a supported column name"},
      {{"history", "-n", "api", "-c", "stackName,"}, {}, 255, "'' is not a supported column name"},
      {{"history", "-n", "api", "--since", "1h", "--start-time", "2019-06-01"}, {}, 255,
       "The flag 'since' cannot be used with 'start-time'"},
      {{"history", "-n", "api", "--end-time", "2019-06-01"}, {{"CORBELIX_SINCE", "1h"}}, 255,
       "The flag 'since' cannot be used with 'end-time'"},
      {{"history", "-e", "prod", "--since", "-5m"}, {}, 255, "Cannot parse \"-5m\"; use duration like 10m, 24h"},
      {{"history", "-e", "prod", "--start-time", "2019-06-31"}, {}, 1, "Failed to parse: "},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::optional<std::string>> env{{"_CORBELIX_API_BASE", "http://127.0.0.1:9"},
                                                          {"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"},
                                                          {"CORBELIX_ORG_ID", "org1"}};
    for (const auto& [k, v] : c.env) env[k] = v;
    auto r = testsupport::RunCorbelix(c.args, env);
    std::string line = c.args[0] + " " + std::to_string(c.args.size());
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
  }
}

}  // namespace
