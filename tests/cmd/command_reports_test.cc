// The command frame's error reports through the built binary: the "Error:"
// line, then the usage of the command that failed or the hint to use
// --help, on standard error; the message again on standard output; status
// 255.
#include "env_fixture.h"

namespace {

class CommandReports : public envtest::EnvCommand {
 protected:
  // The usage block of a command, as its help shows it.
  std::string usageOf(std::vector<std::string> path) {
    path.push_back("--help");
    auto r = run(path);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.out.find("Usage:");
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos ? std::string() : r.out.substr(at);
  }
};

TEST_F(CommandReports, EachFailureIsReportedInFull) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> usage;  // the command whose usage follows
    std::string hint;                // else the command the hint names
  };
  const std::vector<std::string> get{"env", "parameters", "get"}, set{"env", "parameters", "set"};
  const Case cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"corbelix\"", {}, "corbelix"},
      {{"env", "nope"}, "unknown command \"nope\" for \"corbelix env\"", {}, "corbelix env"},
      {{"env", "x", "list"}, "unknown command \"x\" for \"corbelix env\"", {}, "corbelix env"},
      {{"env", "list", "--", "x"}, "unknown command \"x\" for \"corbelix env list\"", {"env", "list"}, ""},
      {{"env", "parameters", "get", "--bogus=1"}, "unknown flag: --bogus", get, ""},
      {{"env", "parameters", "get", "-Z"}, "unknown shorthand flag: 'Z' in -Z", get, ""},
      {{"env", "parameters", "set", "-dZ", "-Y"}, "unknown shorthand flag: 'Z' in -dZ", set, ""},
      {{"env", "parameters", "get", "--env-name"}, "flag needs an argument: --env-name", get, ""},
      {{"env", "parameters", "get", "-e"}, "flag needs an argument: 'e' in -e", get, ""},
      {{"env", "parameters", "set", "a", "-de"}, "flag needs an argument: 'e' in -de", set, ""},
      {{"aws", "setup", "--region"}, "flag needs an argument: --aws-region", {"aws", "setup"}, ""},
      {{"edit", "--proxy-port", "x"}, "invalid argument \"x\" for \"--proxy-port\" flag: not an integer", {"edit"},
       ""},
      {{"edit", "--no-proxy=maybe"}, "invalid argument \"maybe\" for \"--no-proxy\" flag: not a boolean", {"edit"},
       ""},
      {{"env", "parameters", "show", "-e", "dev", "x"}, "No positional arguments are accepted",
       {"env", "parameters", "show"}, ""},
  };
  for (const Case& c : cases) {
    std::string what = ::testing::PrintToString(c.args);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 255) << what;
    std::string tail =
        c.usage.empty() ? "Run '" + c.hint + " --help' for usage.\n" : usageOf(c.usage) + "\n";
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + tail) << what;
    EXPECT_EQ(r.out, c.message + "\n") << what;
  }
  EXPECT_TRUE(calls().empty());
}

}  // namespace
