#include "cmd/command.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Captures what the tree writes to a FILE*.
struct Capture {
  Capture() : f(std::tmpfile()) {}
  ~Capture() { std::fclose(f); }
  std::string Text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
  FILE* f;
};

// A small tree: app [--verbose persistent] with env (group: list, create),
// deploy (run hook, local flags) and hidden/deprecated commands.
struct Tree {
  cmd::Command root, env, envList, envCreate, deploy, hidden, old;
  Capture out, err;
  std::vector<std::string> events;
  cmd::Args runArgs;

  Tree() {
    cmd::ClearInitializers();
    root.Use = "app";
    root.Short = "The app";
    root.Long = "The app\n\nLonger text.";
    root.PersistentFlags().Bool("verbose", "v", false, "Talk more");
    root.PersistentFlags().String("config", "", "", "Config file");
    (void)root.PersistentFlags().MarkHidden("config");
    env.Use = "env";
    env.Short = "Manage environments";
    env.PersistentFlags().String("env-name", "e", "", "environment name");
    envList.Use = "list";
    envList.Short = "List environments";
    envList.Aliases = {"ls"};
    envList.Args = cmd::NoArgs;
    envList.RunHook = [this](cmd::Command& c, const cmd::Args& a) {
      events.push_back("run " + c.CommandPath());
      runArgs = a;
    };
    envCreate.Use = "create NAME";
    envCreate.Short = "Create an environment";
    envCreate.Args = cmd::ExactArgs(1);
    envCreate.RunHook = [this](cmd::Command& c, const cmd::Args& a) {
      events.push_back("run " + c.CommandPath());
      runArgs = a;
    };
    deploy.Use = "deploy [stack] [env]";
    deploy.Short = "Deploy a stack";
    deploy.Flags().String("stack-name", "n", "", "The stack name");
    deploy.Flags().String("template", "t", "template.yaml", "Template path");
    deploy.Flags().Int("port", "", 11620, "Port");
    deploy.Flags().StringSlice("tag", "", {}, "Tags");
    deploy.Flags().StringToString("param", "", {}, "Parameters");
    deploy.ArgumentHook = [this](cmd::Command& c, const cmd::Args& a) -> platform::Status {
      events.push_back("hook");
      if (c.Flags().GetString("stack-name") == "bad") return platform::Status::Fail("The stack name is bad");
      return {};
    };
    deploy.RunHook = [this](cmd::Command& c, const cmd::Args& a) {
      events.push_back("run " + c.CommandPath());
      runArgs = a;
    };
    hidden.Use = "secret";
    hidden.Short = "Hidden one";
    hidden.Hidden = true;
    hidden.RunHook = [this](cmd::Command&, const cmd::Args&) { events.push_back("run secret"); };
    old.Use = "old";
    old.Short = "Old one";
    old.Deprecated = "Use `deploy` instead.";
    old.RunHook = [this](cmd::Command&, const cmd::Args&) { events.push_back("run old"); };
    root.AddCommand(&deploy);
    root.AddCommand(&env);
    env.AddCommand(&envList);
    env.AddCommand(&envCreate);
    root.AddCommand(&hidden);
    root.AddCommand(&old);
    root.SetOut(out.f);
    root.SetErr(err.f);
    cmd::OnInitialize([this] { events.push_back("init"); });
  }
  ~Tree() { cmd::ClearInitializers(); }

  platform::Status Run(const std::vector<std::string>& args) { return root.ExecuteArgs(args); }
};

TEST(CommandTree, RootAndGroupShowHelpWithoutRunning) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"env"}, {"--help"}, {"env", "list", "-h"}}) {
    Tree t;
    EXPECT_TRUE(t.Run(args).ok());
    EXPECT_TRUE(t.events.empty()) << "help must not run init or hooks";
    EXPECT_EQ(t.err.Text(), "");
    EXPECT_NE(t.out.Text().find("Usage:"), std::string::npos);
  }
}

TEST(CommandTree, RootHelpLayout) {
  Tree t;
  ASSERT_TRUE(t.Run({}).ok());
  EXPECT_EQ(t.out.Text(),
            "The app\n"
            "\n"
            "Longer text.\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  deploy      Deploy a stack\n"
            "  env         Manage environments\n"
            "\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "  -v, --verbose   Talk more\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(CommandTree, LeafHelpShowsLocalAndGlobalFlagsWithDefaults) {
  Tree t;
  ASSERT_TRUE(t.Run({"deploy", "--help"}).ok());
  EXPECT_EQ(t.out.Text(),
            "Deploy a stack\n"
            "\n"
            "Usage:\n"
            "  app deploy [stack] [env] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help                   help for deploy\n"
            "      --param stringToString   Parameters\n"
            "      --port int               Port (default 11620)\n"
            "  -n, --stack-name string      The stack name\n"
            "      --tag strings            Tags\n"
            "  -t, --template string        Template path (default \"template.yaml\")\n"
            "\n"
            "Global Flags:\n"
            "  -v, --verbose   Talk more\n");
}

TEST(CommandTree, GroupHelpListsSubcommandsAndAliases) {
  Tree t;
  ASSERT_TRUE(t.Run({"env", "ls", "--help"}).ok());
  std::string out = t.out.Text();
  EXPECT_NE(out.find("Aliases:\n  list, ls\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Global Flags:\n  -e, --env-name string   environment name\n  -v, --verbose"), std::string::npos)
      << out;
}

TEST(CommandTree, GroupHelpLayout) {
  Tree t;
  ASSERT_TRUE(t.Run({"env"}).ok());
  EXPECT_EQ(t.out.Text(),
            "Manage environments\n"
            "\n"
            "Usage:\n"
            "  app env [command]\n"
            "\n"
            "Available Commands:\n"
            "  create      Create an environment\n"
            "  list        List environments\n"
            "\n"
            "Flags:\n"
            "  -e, --env-name string   environment name\n"
            "  -h, --help              help for env\n"
            "\n"
            "Global Flags:\n"
            "  -v, --verbose   Talk more\n"
            "\n"
            "Use \"app env [command] --help\" for more information about a command.\n");
  EXPECT_EQ(t.err.Text(), "");
}

TEST(CommandTree, HelpFlagAnywhereShowsThePickedCommandsHelp) {
  for (auto args : std::vector<std::vector<std::string>>{{"-h", "deploy"}, {"deploy", "-n", "x", "--help"}}) {
    Tree t;
    ASSERT_TRUE(t.Run(args).ok());
    EXPECT_TRUE(t.events.empty());
    EXPECT_EQ(t.out.Text().rfind("Deploy a stack\n\nUsage:\n  app deploy [stack] [env] [flags]\n", 0), 0u) << t.out.Text();
  }
  Tree t;
  ASSERT_TRUE(t.Run({"env", "-h", "list"}).ok());
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(t.out.Text().rfind("List environments\n\nUsage:\n  app env list [flags]\n", 0), 0u) << t.out.Text();
  // An unknown command stays an error when help is asked for.
  Tree u;
  platform::Status st = u.Run({"nope", "--help"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "unknown command \"nope\" for \"app\"");
  EXPECT_EQ(u.err.Text(), "Error: unknown command \"nope\" for \"app\"\nRun 'app --help' for usage.\n");
  EXPECT_EQ(u.out.Text(), "");
}

// A flag that takes a value takes the next argument whatever it looks like,
// and the one-letter forms take "-xvalue" and "-x=value".
TEST(CommandTree, FlagValuesThatLookLikeFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string stack;
    int64_t port;
    bool verbose;
    cmd::Args positional;
  };
  for (const Case& c : std::vector<Case>{
           {{"deploy", "--stack-name", "-x"}, "-x", 11620, false, {}},
           {{"deploy", "-n", "-x"}, "-x", 11620, false, {}},
           {{"deploy", "-n-x"}, "-x", 11620, false, {}},
           {{"deploy", "-n=-x"}, "-x", 11620, false, {}},
           {{"deploy", "-nfoo"}, "foo", 11620, false, {}},
           {{"deploy", "-vn", "foo"}, "foo", 11620, true, {}},
           {{"deploy", "-n", "--port"}, "--port", 11620, false, {}},
           {{"deploy", "--stack-name", "-h"}, "-h", 11620, false, {}},
           {{"deploy", "--port", "-5", "s"}, "", -5, false, {"s"}},
           {{"deploy", "-n", "--", "s"}, "--", 11620, false, {"s"}},
           {{"deploy", "-n", "env"}, "env", 11620, false, {}},
           {{"-v=false", "deploy"}, "", 11620, false, {}},
           {{"deploy", "-v=true"}, "", 11620, true, {}},
           {{"deploy", "--stack-name", ""}, "", 11620, false, {}},
           {{"deploy", "-n", ""}, "", 11620, false, {}},
           {{"deploy", "-vn=x"}, "x", 11620, true, {}},
           {{"deploy", "-vnx"}, "x", 11620, true, {}},
           {{"deploy", "-vn", "-x", "s"}, "-x", 11620, true, {"s"}},
           {{"-vh=false", "deploy"}, "", 11620, true, {}},
       }) {
    Tree t;
    std::string what = ::testing::PrintToString(c.args);
    platform::Status st = t.Run(c.args);
    ASSERT_TRUE(st.ok()) << what << ": " << st.error().message;
    EXPECT_EQ(t.events, (std::vector<std::string>{"init", "hook", "run app deploy"})) << what;
    EXPECT_EQ(t.deploy.Flags().GetString("stack-name"), c.stack) << what;
    EXPECT_EQ(t.deploy.Flags().GetInt("port"), c.port) << what;
    EXPECT_EQ(t.deploy.Flags().GetBool("verbose"), c.verbose) << what;
    EXPECT_EQ(t.runArgs, c.positional) << what;
  }
}

TEST(CommandTree, RunsInitThenHookThenRun) {
  Tree t;
  ASSERT_TRUE(t.Run({"deploy", "mystack", "-n", "s1", "dev"}).ok());
  EXPECT_EQ(t.events, (std::vector<std::string>{"init", "hook", "run app deploy"}));
  EXPECT_EQ(t.runArgs, (cmd::Args{"mystack", "dev"}));
  EXPECT_EQ(t.root.Executed(), &t.deploy);
}

TEST(CommandTree, FlagValuesChangedMarksAndTypes) {
  Tree t;
  ASSERT_TRUE(t.Run({"-v", "deploy", "--stack-name=abc", "--tag", "a,b", "--tag=\"c,d\"", "--param", "k=1,j=2",
                     "--port", "0x10"})
                  .ok());
  cmd::FlagSet& f = t.deploy.Flags();
  EXPECT_TRUE(f.Changed("stack-name"));
  EXPECT_FALSE(f.Changed("template"));
  EXPECT_TRUE(f.Changed("verbose")) << "a persistent flag given before the command name";
  EXPECT_TRUE(f.GetBool("verbose"));
  EXPECT_EQ(f.GetString("template"), "template.yaml");
  EXPECT_EQ(f.GetInt("port"), 16);
  EXPECT_EQ(f.GetStringSlice("tag"), (std::vector<std::string>{"a", "b", "c,d"}));
  EXPECT_EQ(f.Lookup("tag")->ValueString(), "[a,b,\"c,d\"]");
  EXPECT_EQ(f.Lookup("param")->ValueString(), "[j=2,k=1]");
  struct Want {
    const char* name;
    const char* type;
    const char* def;
  };
  for (Want w : {Want{"stack-name", "string", ""}, Want{"verbose", "bool", "false"}, Want{"port", "int", "11620"},
                 Want{"tag", "stringSlice", "[]"}, Want{"param", "stringToString", "[]"},
                 Want{"template", "string", "template.yaml"}}) {
    cmd::Flag* fl = f.Lookup(w.name);
    ASSERT_NE(fl, nullptr) << w.name;
    EXPECT_EQ(fl->ValueType(), w.type) << w.name;
    EXPECT_EQ(fl->DefValue(), w.def) << w.name;
  }
}

// Integer flags read a base prefix as Go's ParseInt with base 0 does.
TEST(CommandTree, IntegerFlagsReadABasePrefix) {
  struct Case {
    const char* text;
    int64_t want;
  };
  for (Case c : std::vector<Case>{{"10", 10}, {"010", 8}, {"-010", -8}, {"0x10", 16}, {"0X1f", 31}, {"0o17", 15},
                                  {"0b101", 5}, {"+7", 7}, {"0", 0}, {"1_000", 1000}}) {
    cmd::Flag f("port", "", cmd::Flag::Type::Int, "");
    ASSERT_TRUE(f.Set(c.text).ok()) << c.text;
    EXPECT_EQ(f.GetInt(), c.want) << c.text;
  }
  for (const char* bad : {"08", "0x", "0b2", "1.5", "", "9223372036854775808", "ten"}) {
    cmd::Flag f("port", "", cmd::Flag::Type::Int, "");
    auto st = f.Set(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error().message.rfind(platform::Sprintf("invalid argument %q for \"--port\" flag: ", bad), 0), 0u)
        << st.error().message;
  }
}

TEST(CommandTree, PersistentFlagAfterCommandAndBoolForms) {
  for (auto [arg, want] : std::vector<std::pair<std::string, bool>>{
           {"--verbose", true}, {"--verbose=false", false}, {"--verbose=true", true}, {"-v", true}}) {
    Tree t;
    ASSERT_TRUE(t.Run({"env", "list", arg}).ok()) << arg;
    EXPECT_TRUE(t.envList.Flags().Changed("verbose")) << arg;
    EXPECT_EQ(t.envList.Flags().GetBool("verbose"), want) << arg;
    EXPECT_TRUE(t.runArgs.empty()) << arg;
  }
}

TEST(CommandTree, ErrorsAreReportedWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage;  // usage text follows, else the --help hint
  };
  for (const Case& c : std::vector<Case>{
           {{"nope"}, "unknown command \"nope\" for \"app\"", false},
           {{"deploy", "--bogus"}, "unknown flag: --bogus", true},
           {{"deploy", "-x"}, "unknown shorthand flag: 'x' in -x", true},
           {{"deploy", "-vx"}, "unknown shorthand flag: 'x' in -vx", true},
           {{"deploy", "--port", "abc"}, "invalid argument \"abc\" for \"--port\" flag: not an integer", true},
           {{"deploy", "--stack-name"}, "flag needs an argument: --stack-name", true},
           {{"deploy", "-n"}, "flag needs an argument: 'n' in -n", true},
           {{"deploy", "-vn"}, "flag needs an argument: 'n' in -vn", true},
           {{"deploy", "-n", "bad"}, "The stack name is bad", true},
           {{"env", "list", "extra"}, "unknown command \"extra\" for \"app env list\"", true},
           {{"env", "create"}, "accepts 1 arg(s), received 0", true},
           {{"env", "--verbose=maybe"}, "invalid argument \"maybe\" for \"-v, --verbose\" flag: not a boolean", true},
           {{"deploy", "--env-name", "x"}, "unknown flag: --env-name", true},
       }) {
    Tree t;
    platform::Status st = t.Run(c.args);
    ASSERT_FALSE(st.ok()) << c.message;
    EXPECT_EQ(st.error().message, c.message);
    std::string err = t.err.Text();
    EXPECT_EQ(err.rfind("Error: " + c.message + "\n", 0), 0u) << err;
    if (c.usage) EXPECT_NE(err.find("\nUsage:\n"), std::string::npos) << err;
    else EXPECT_NE(err.find("Run 'app --help' for usage.\n"), std::string::npos) << err;
    EXPECT_EQ(t.out.Text(), "");
    EXPECT_EQ(std::count(t.events.begin(), t.events.end(), "run app deploy"), 0);
  }
}

TEST(CommandTree, HiddenAndDeprecatedCommands) {
  Tree t;
  ASSERT_TRUE(t.Run({}).ok());
  std::string help = t.out.Text();
  EXPECT_EQ(help.find("secret"), std::string::npos);
  EXPECT_EQ(help.find("old"), std::string::npos);
  EXPECT_EQ(help.find("--config"), std::string::npos) << "hidden flag";

  Tree h;
  ASSERT_TRUE(h.Run({"secret"}).ok());
  EXPECT_EQ(h.events, (std::vector<std::string>{"init", "run secret"}));

  Tree d;
  ASSERT_TRUE(d.Run({"old"}).ok());
  EXPECT_EQ(d.err.Text(), "Command \"old\" is deprecated, Use `deploy` instead.\n");
  EXPECT_EQ(d.events, (std::vector<std::string>{"init", "run old"}));
}

TEST(CommandTree, DoubleDashEndsFlags) {
  Tree t;
  ASSERT_TRUE(t.Run({"deploy", "--", "--not-a-flag", "-n"}).ok());
  EXPECT_EQ(t.runArgs, (cmd::Args{"--not-a-flag", "-n"}));
  EXPECT_FALSE(t.deploy.Flags().Changed("stack-name"));
}

TEST(CommandTree, FlagSetReadsForMissingFlags) {
  cmd::FlagSet f;
  EXPECT_EQ(f.GetString("nope"), "");
  EXPECT_FALSE(f.GetBool("nope"));
  EXPECT_EQ(f.GetInt("nope"), 0);
  EXPECT_FALSE(f.MarkHidden("nope").ok());
}

// Every positional argument reaches the command as it was typed: CLI11 reads
// "[a,b]" as a list and "++" as the end of a subcommand, and "--" after a
// positional sent the rest to the parent.
TEST(CommandTree, PositionalArgumentsArriveByteForByte) {
  struct Case {
    std::vector<std::string> args;
    cmd::Args positional;
  };
  for (const Case& c : std::vector<Case>{
           {{"deploy", "[a,b]"}, {"[a,b]"}},
           {{"deploy", "[prod]", "a,b"}, {"[prod]", "a,b"}},
           {{"deploy", "[]"}, {"[]"}},
           {{"deploy", ""}, {""}},
           {{"deploy", "a", "", "b"}, {"a", "", "b"}},
           {{"deploy", "a", "--", "-5"}, {"a", "-5"}},
           {{"deploy", "--", "a", "-5"}, {"a", "-5"}},
           {{"deploy", "a", "--", "--port", "-n", "--"}, {"a", "--port", "-n", "--"}},
           {{"deploy", "a", "--", ""}, {"a", ""}},
           {{"deploy", "++", "-", "x"}, {"++", "-", "x"}},
           {{"deploy", "-n", "s", "a", "--", "env"}, {"a", "env"}},
           {{"deploy", std::string("\x01" "args")}, {std::string("\x01" "args")}},
       }) {
    Tree t;
    std::string what = ::testing::PrintToString(c.args);
    platform::Status st = t.Run(c.args);
    ASSERT_TRUE(st.ok()) << what << ": " << st.error().message;
    EXPECT_EQ(t.events, (std::vector<std::string>{"init", "hook", "run app deploy"})) << what;
    EXPECT_EQ(t.runArgs, c.positional) << what;
    EXPECT_EQ(t.deploy.Flags().GetInt("port"), 11620) << what;
  }
  // A check counts the arguments as given.
  Tree t;
  ASSERT_TRUE(t.Run({"env", "create", "[a,b]"}).ok()) << t.err.Text();
  EXPECT_EQ(t.runArgs, (cmd::Args{"[a,b]"}));
  Tree u;
  platform::Status st = u.Run({"env", "create", "--", "-x", "[]"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "accepts 1 arg(s), received 2");
}

// The reports in full: the message, then the usage of the command named, or
// the hint. A flag without its value is named as it was given.
TEST(CommandTree, ErrorReportsInFull) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string at;  // the command whose usage follows; empty for the hint
  };
  for (const Case& c : std::vector<Case>{
           {{"deploy", "-n", "x", "--template"}, "flag needs an argument: --template", "deploy"},
           {{"deploy", "-vt"}, "flag needs an argument: 't' in -vt", "deploy"},
           {{"-v", "deploy", "--port"}, "flag needs an argument: --port", "deploy"},
           {{"env", "list", "--env-name"}, "flag needs an argument: --env-name", "list"},
           {{"env", "-e"}, "flag needs an argument: 'e' in -e", "env"},
           {{"deploy", "--bogus=1", "x"}, "unknown flag: --bogus", "deploy"},
           {{"deploy", "-xv"}, "unknown shorthand flag: 'x' in -xv", "deploy"},
           {{"deploy", "-v", "-nq", "-x"}, "unknown shorthand flag: 'x' in -x", "deploy"},
           {{"deploy", "--tag", "\"a"}, "invalid argument \"\\\"a\" for \"--tag\" flag: malformed list", "deploy"},
           {{"deploy", "--param", "k"}, "invalid argument \"k\" for \"--param\" flag: k must be formatted as key=value",
            "deploy"},
           {{"env", "foo", "list"}, "unknown command \"foo\" for \"app env\"", ""},
           {{"env", "list", "--", "x"}, "unknown command \"x\" for \"app env list\"", "list"},
           {{"env", "create", "a", "b"}, "accepts 1 arg(s), received 2", "create"},
       }) {
    Tree t;
    std::string what = ::testing::PrintToString(c.args);
    platform::Status st = t.Run(c.args);
    ASSERT_FALSE(st.ok()) << what;
    EXPECT_EQ(st.error().message, c.message) << what;
    std::map<std::string, cmd::Command*> byName{
        {"deploy", &t.deploy}, {"list", &t.envList}, {"env", &t.env}, {"create", &t.envCreate}};
    std::string tail = c.at.empty() ? "Run 'app env --help' for usage.\n" : byName.at(c.at)->UsageString() + "\n";
    EXPECT_EQ(t.err.Text(), "Error: " + c.message + "\n" + tail) << what;
    EXPECT_EQ(t.out.Text(), "") << what;
    EXPECT_TRUE(t.runArgs.empty()) << what;
  }
}

}  // namespace
