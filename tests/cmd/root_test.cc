// Start-up, the root command, the home settings file and option resolution,
// each run in a forked child as the program's entry runs them.
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <re2/re2.h>

#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/credentials.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "fork_runner.h"
#include "pty_runner.h"
#include "quenlo/quenlo.h"

namespace {

using testsupport::ForkOptions;
using testsupport::RunForked;
using testsupport::TempDir;

// The program's start-up with one more command, probe, that prints what it
// resolved.
testsupport::RunResult runProgram(const std::vector<std::string>& args, const TempDir& home,
                                  std::map<std::string, std::optional<std::string>> env = {},
                                  const std::string& cwd = "") {
  env["HOME"] = home.path();
  for (const char* v : {"_CORBELIX_ENV", "_CORBELIX_CONFIG", "CORBELIX_KEY", "CORBELIX_SECRET", "CORBELIX_STACK_NAME",
                        "CORBELIX_NON_INTERACTIVE", "CORBELIX_ACCESS_KEY_ID", "CORBELIX_ORG_ID"})
    env.emplace(v, std::nullopt);
  ForkOptions o;
  o.env = env;
  o.cwd = cwd.empty() ? home.path() : cwd;
  return RunForked(
      [&]() -> int {
        fatal::InitColour();
        config::InitParamConfig();
        static cmd::Command probe;
        probe.Use = "probe";
        probe.Short = "Print what the run resolved";
        probe.Args = cmd::NoArgs;
        probe.Flags().String("stack-name", "n", "default-stack", "The stack name");
        probe.Flags().Bool("require", "", false, "Require a stack name");
        cmd::addAwsAccessFlags(probe);
        probe.ArgumentHook = [](cmd::Command& c, const cmd::Args&) -> platform::Status {
          config::ParamConfig().BindPFlags(c.Flags());
          if (config::ParamConfig().GetBool("require") && !c.Flags().Changed("stack-name"))
            return config::RequiredParameter("stack-name");
          return {};
        };
        probe.RunHook = [](cmd::Command&, const cmd::Args&) {
          auto& p = config::ParamConfig();
          std::printf("env=%s org=%s\n", quenlo::GetString("env").c_str(), quenlo::GetString("corbelixOrgID").c_str());
          std::printf("stack-name=%s access-key-id=%s\n", p.GetString("stack-name").c_str(),
                      p.GetString("access-key-id").c_str());
          std::printf("interactive=%d\n", config::InteractiveMode());
          std::printf("credentials=%s\n", config::Path().c_str());
        };
        cmd::RunRegistrations();
        cmd::RootCmd.AddCommand(&probe);
        cmd::Execute(args);
        fatal::Exit(0);
      },
      o);
}

TEST(Root, RegistrationTableOrder) {
  const auto& order = cmd::ModuleOrder();
  ASSERT_EQ(order.size(), 36u);
  EXPECT_EQ(order.front(), "aws_account");
  EXPECT_EQ(order[23], "login");
  EXPECT_EQ(order[30], "root");
  EXPECT_EQ(order.back(), "whoami");
  auto linked = cmd::RegisteredModules();
  EXPECT_NE(std::find(linked.begin(), linked.end(), "root"), linked.end());
}

TEST(Root, HelpListsCommandsWithoutReadingTheHomeFile) {
  TempDir home;
  home.Write(".corbelix.toml", "this is not toml");
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"probe", "--help"}}) {
    auto r = runProgram(args, home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage:\n"), std::string::npos) << r.out;
  }
  auto root = runProgram({}, home);
  EXPECT_NE(root.out.find("\nAvailable Commands:\n"), std::string::npos) << root.out;
  // The name column is as wide as the longest command linked in.
  EXPECT_TRUE(re2::RE2::PartialMatch(root.out, "\n  probe +Print what the run resolved\n")) << root.out;
  auto probe = runProgram({"probe", "--help"}, home);
  EXPECT_NE(probe.out.find("Global Flags:\n      --non-interactive   Skip user inputs\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("      --access-key-id string       AWS access key ID\n"), std::string::npos) << probe.out;
}

TEST(Root, MalformedHomeFileEndsTheRunInBoldRed) {
  TempDir home;
  home.Write(".corbelix.toml", "env = \"dev\"\n[corbelix\n");
  auto r = runProgram({"probe"}, home);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Failed to read ~/.corbelix.toml config file: While parsing config: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

TEST(Root, ServiceSettingsFromVariablesHomeFileAndDefault) {
  struct Case {
    std::string homeFile;
    std::map<std::string, std::optional<std::string>> env;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}, "env=prod org="},
           {"env = \"dev\"\ncorbelixOrgID = \"o1\"\n", {}, "env=dev org=o1"},
           {"ENV = \"dev\"\n", {{"_CORBELIX_ENV", "stage"}, {"CORBELIX_ORG_ID", "o2"}}, "env=stage org=o2"},
       }) {
    TempDir home;
    if (!c.homeFile.empty()) home.Write(".corbelix.toml", c.homeFile);
    auto r = runProgram({"probe"}, home, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Root, ConfigFlagAndVariableChooseTheFile) {
  TempDir home, other;
  home.Write(".corbelix.toml", "env = \"home\"\n");
  std::string flagFile = other.Write("flag.toml", "env = \"flag\"\n");
  std::string varFile = other.Write("var.toml", "env = \"var\"\n");
  auto byFlag = runProgram({"probe", "--config", flagFile}, home, {{"_CORBELIX_CONFIG", varFile}});
  EXPECT_NE(byFlag.out.find("env=flag"), std::string::npos) << byFlag.out;
  EXPECT_NE(byFlag.out.find("credentials=" + flagFile + "\n"), std::string::npos) << byFlag.out;
  auto byVar = runProgram({"probe"}, home, {{"_CORBELIX_CONFIG", varFile}});
  EXPECT_NE(byVar.out.find("env=var"), std::string::npos) << byVar.out;
  EXPECT_NE(byVar.out.find("credentials=" + varFile + "\n"), std::string::npos);
  // A named file that does not exist: a warning, and the run goes on.
  auto missing = runProgram({"probe"}, home, {{"_CORBELIX_CONFIG", "/no/such/file.toml"}});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out.rfind("Warning: config file '/no/such/file.toml' doesn't exist\nenv=prod", 0), 0u)
      << missing.out;
  EXPECT_NE(missing.out.find("credentials=/no/such/file.toml\n"), std::string::npos);
}

TEST(Root, ArgumentErrorsEndWith255) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{{"probe", "--require"}, "The required flag 'stack-name' was not provided"},
                                         {{"probe", "extra"}, "unknown command \"extra\" for \"corbelix probe\""},
                                         {{"probe", "--nope"}, "unknown flag: --nope"}}) {
    auto r = runProgram(c.args, home);
    EXPECT_EQ(r.status, 255) << c.message;
    EXPECT_EQ(r.out, c.message + "\n");
    EXPECT_EQ(r.err.rfind("Error: " + c.message + "\nUsage:\n  corbelix probe [flags]\n", 0), 0u) << r.err;
  }
}

TEST(Root, OptionsResolveFlagThenVariableThenNearestSettingsThenDefault) {
  TempDir home;
  home.Write("proj/.corbelix-config.json", R"({"stack-name": "outer", "access-key-id": "file-key"})");
  home.Write("proj/app/.corbelix-config.toml", "stack-name = \"inner\"\n");
  std::string inner = home.path() + "/proj/app/src";
  std::filesystem::create_directories(inner);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"probe"}, {}, home.path(), "stack-name=default-stack access-key-id="},
           {{"probe"}, {}, home.path() + "/proj", "stack-name=outer access-key-id=file-key"},
           {{"probe"}, {}, inner, "stack-name=inner access-key-id=file-key"},
           {{"probe"}, {{"CORBELIX_STACK_NAME", "env"}, {"CORBELIX_ACCESS_KEY_ID", "env-key"}}, inner,
            "stack-name=env access-key-id=env-key"},
           {{"probe", "-n", "flag"}, {{"CORBELIX_STACK_NAME", "env"}}, inner, "stack-name=flag access-key-id=file-key"},
           {{"probe", "--stack-name="}, {{"CORBELIX_STACK_NAME", "env"}}, inner, "stack-name= access-key-id=file-key"},
       }) {
    auto r = runProgram(c.args, home, c.env, c.cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    auto line = r.out.find("stack-name=");
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(line, r.out.find('\n', line) - line), c.want) << c.cwd;
  }
}

TEST(Root, NonInteractiveFromFlagVariableOrSettings) {
  TempDir home;
  home.Write("quiet/.corbelix-config.json", R"({"non-interactive": true})");
  EXPECT_NE(runProgram({"probe"}, home).out.find("interactive=1\n"), std::string::npos);
  EXPECT_NE(runProgram({"probe", "--non-interactive"}, home).out.find("interactive=0\n"), std::string::npos);
  EXPECT_NE(runProgram({"--non-interactive", "probe"}, home).out.find("interactive=0\n"), std::string::npos);
  EXPECT_NE(runProgram({"probe"}, home, {{"CORBELIX_NON_INTERACTIVE", "true"}}).out.find("interactive=0\n"),
            std::string::npos);
  EXPECT_NE(runProgram({"probe"}, home, {}, home.path() + "/quiet").out.find("interactive=0\n"), std::string::npos);
}

}  // namespace

namespace {

// The same start-up on a pseudo-terminal: colour is on and the sequences
// reach the terminal; on pipes (above) there are none.
TEST(Root, ColourSequencesOnATerminal) {
  TempDir home;
  home.Write(".corbelix.toml", "[corbelix\n");
  auto r = testsupport::RunFunctionOnPty([&]() -> int {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("TERM", "xterm", 1);
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // as the program's entry does
    fatal::InitColour();
    config::InitParamConfig();
    static cmd::Command probe;
    probe.Use = "probe";
    probe.RunHook = [](cmd::Command&, const cmd::Args&) {};
    cmd::OnInitialize([] {
      cmd::colorOutput(cmd::greenText.Wrap("ok %s\n"), "x");
      cmd::colorError(cmd::errorText.Wrap("bad %d\n"), 2);
      fatal::PrintError("%s\n", "shared");
    });
    cmd::RunRegistrations();
    cmd::RootCmd.AddCommand(&probe);
    cmd::Execute({"probe"});
    fatal::Exit(0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.substr(0, r.output.find("Failed")),
            "\x1b[32mok x\r\n\x1b[0m"
            "\x1b[31;1mbad 2\r\n\x1b[0m"
            "\x1b[31;1mshared\r\n\x1b[0m"
            "\x1b[31;1m");
  EXPECT_EQ(r.output.substr(r.output.size() - 6), "\r\n\x1b[0m");
}

}  // namespace
