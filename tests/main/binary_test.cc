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
    const std::string tail =
        "\nFlags:\n"
        "  -h, --help              help for corbelix\n"
        "      --non-interactive   Skip user inputs\n"
        "\n"
        "Use \"corbelix [command] --help\" for more information about a command.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_NE(r.out.find("\nUsage:\n  corbelix [command]\n\nAvailable Commands:\n"), std::string::npos) << r.out;
  }
  // Help asked for before the command's name is that command's help.
  auto r = RunCorbelix({"-h", "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\n  corbelix version [flags]\n"), std::string::npos) << r.out;
}

TEST(Startup, AGroupAloneShowsItsHelp) {
  for (const char* group : {"aws", "env", "deploy-stage"}) {
    auto r = RunCorbelix({group});
    EXPECT_EQ(r.status, 0) << group << r.err;
    EXPECT_NE(r.out.find(std::string("Usage:\n  corbelix ") + group + " [command]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << group;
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
           {{"no-such-command", "--help"}, "unknown command \"no-such-command\" for \"corbelix\""},
           {{"version", "--config"}, "flag needs an argument: --config"},
           // A group refuses a word that names none of its subcommands.
           {{"aws", "setp"}, "unknown command \"setp\" for \"corbelix aws\""},
           {{"env", "bogus"}, "unknown command \"bogus\" for \"corbelix env\""},
           {{"deploy-stage", "bogus"}, "unknown command \"bogus\" for \"corbelix deploy-stage\""},
           {{"env", "bogus", "--help"}, "unknown command \"bogus\" for \"corbelix env\""},
       }) {
    auto r = RunCorbelix(c.args);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, c.message + "\n");
  }
}

}  // namespace

#include "pty_runner.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

const char* kMalformedHome = "env = \"dev\"\n[corbelix\n";

TEST(Startup, MalformedHomeFileEndsTheRunButHelpWorks) {
  TempDir home;
  home.Write(".corbelix.toml", kMalformedHome);
  RunOptions o;
  o.home = home.path();
  o.args = {"version"};
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Failed to read ~/.corbelix.toml config file: While parsing config: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no escapes on pipes";
  o.args = {"version", "--help"};
  auto help = testsupport::Run(o);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:\n  corbelix version [flags]\n"), std::string::npos) << help.out;
}

TEST(Startup, NamedSettingsFileAndMissingOne) {
  TempDir home, other;
  home.Write(".corbelix.toml", kMalformedHome);
  std::string good = other.Write("good.toml", "env = \"dev\"\n");
  RunOptions o;
  o.home = home.path();
  // A named file replaces the home one, by flag or variable.
  o.args = {"version", "--config", good};
  EXPECT_EQ(testsupport::Run(o).out, "5.1.11\n");
  o.args = {"version"};
  o.env = {{"_CORBELIX_CONFIG", good}};
  EXPECT_EQ(testsupport::Run(o).out, "5.1.11\n");
  // A named file that is missing: a warning on standard output, and the run goes on.
  o.env = {{"_CORBELIX_CONFIG", other.path() + "/missing.toml"}};
  auto r = testsupport::Run(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Warning: config file '" + other.path() + "/missing.toml' doesn't exist\n5.1.11\n");
  EXPECT_EQ(r.err, "");
}

TEST(Startup, NoHomeFileNoMessage) {
  auto r = testsupport::RunCorbelix({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "5.1.11\n");
  EXPECT_EQ(r.err, "");
}

TEST(Startup, ColourOnATerminalOnly) {
  TempDir home;
  home.Write(".corbelix.toml", kMalformedHome);
  testsupport::PtyOptions o;
  o.home = home.path();
  o.args = {"version"};
  auto tty = testsupport::RunOnPty(o);
  EXPECT_EQ(tty.status, 1);
  EXPECT_EQ(tty.output.rfind("\x1b[31;1mFailed to read ~/.corbelix.toml config file: While parsing config: ", 0), 0u)
      << tty.output;
  EXPECT_EQ(tty.output.substr(tty.output.size() - 6), "\r\n\x1b[0m") << "the reset follows the line break";
  o.env = {{"TERM", "dumb"}};
  auto dumb = testsupport::RunOnPty(o);
  EXPECT_EQ(dumb.status, 1);
  EXPECT_EQ(dumb.output.find('\x1b'), std::string::npos) << dumb.output;
}

// Standard output to a file, standard error on the terminal: the decision
// made for standard output holds for both.
TEST(Startup, NoColourOnTheTerminalWhenStdoutIsAFile) {
  TempDir home;
  home.Write(".corbelix.toml", kMalformedHome);
  std::string outFile = home.path() + "/out.txt";
  testsupport::PtyOptions o;
  o.home = home.path();
  o.program = "/bin/sh";
  o.args = {"-c", "exec \"$0\" version >\"$1\"", testsupport::CorbelixBinary(), outFile};
  auto r = testsupport::RunOnPty(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Failed to read ~/.corbelix.toml config file: "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
}

}  // namespace

namespace {

// libcurl and the libraries behind it load on the first request only.
TEST(Startup, CommandsWithoutRequestsLoadNoHttpStack) {
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"version"}, {"login", "--help"}}) {
    auto r = testsupport::RunCorbelix(args, {{"LD_DEBUG", "files"}});
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_NE(r.err.find("file="), std::string::npos) << "the loader reported nothing";
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0] << ":\n" << r.err;
  }
}

}  // namespace
