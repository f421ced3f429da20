// Start-up and exit statuses of the whole program.
#include <gtest/gtest.h>

#include "cli_runner.h"

namespace {

using testsupport::RunCorbelix;

const char* kRootHelpStart =
    "Corbelix command line tool\n"
    "\n"
    "The corbelix command ordinarly reads credentials from ~/.corbelix.toml, which is created\n"
    "by 'corbelix login'. Alternatively, the key and secret may be provided in the environment\n"
    "variables CORBELIX_KEY and CORBELIX_SECRET.\n"
    "\n"
    "Usage:\n";

TEST(Startup, NoArgumentsAndHelpShowRootHelp) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}}) {
    auto r = RunCorbelix(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(kRootHelpStart, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("      --non-interactive   Skip user inputs\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--config"), std::string::npos) << "config is hidden";
    EXPECT_EQ(r.err, "");
  }
}

TEST(Startup, ParseErrorsEndWith255) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{"no-such-command"}, "unknown command \"no-such-command\" for \"corbelix\""},
           {{"--no-such-flag"}, "unknown flag: --no-such-flag"},
           {{"--non-interactive=maybe"}, "invalid argument \"maybe\" for \"--non-interactive\" flag: not a boolean"},
       }) {
    auto r = RunCorbelix(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, c.message + "\n");
  }
}

}  // namespace
