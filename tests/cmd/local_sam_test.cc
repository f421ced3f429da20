/*
 * Tests how a local invocation becomes a sam command line, a child environment, an env-vars file
 * and standard input, and how stack parameters are written for sam. A fake sam records what it was
 * started with; each invocation runs in a forked child that first exports the fake, and the parent
 * then reads the record. The env-vars file normally disappears with the run, so its contents are
 * checked from the record. Failure and SIGTERM are covered too, both of which must still remove
 * that file.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/local.h"
#include "cmd/local_sam.h"
#include "fake_sam.h"
#include "fatal/fatal.h"
#include "fork_runner.h"
#include "utils/aws_session.h"

namespace {

namespace fs = std::filesystem;

// Returns fixed credentials, so the expected env-vars file of the role case can spell them out.
class FakeSts : public aws::STS {
 public:
  FakeSts() : aws::STS(aws::Session{}) {}
  platform::Result<aws::AssumeRoleOutput> AssumeRole(const aws::AssumeRoleInput& in) override {
    roles.push_back(in.RoleArn);
    aws::AssumeRoleOutput out;
    out.credentials = {"ASIAROLE", "rolesecret", "roletoken", std::nullopt};
    return out;
  }
  std::vector<std::string> roles;
};

// Fields a case leaves out are empty or false. An empty wantOutContains is found in any output, so
// such a case makes no demand on it.
struct SamCase {
  const char* name;
  std::function<void(cmd::LocalInvokeRun&)> setup;  // in the child, before the run
  // In the cases below that set build, 1 selects the template under .aws-sam/build and 2 the one
  // under .corbelix/build; the cases with 0 run .corbelix/template.yaml.
  int buildVersion;
  std::string overrides;
  std::vector<std::string> wantArgs;  // "<env>" stands for the env-vars path
  std::string wantEnvVars;
  std::map<std::string, std::optional<std::string>> wantChildEnv;  // nullopt: absent
  std::string stdinText;
  std::string wantStdin;
  std::string wantOutContains;
  bool fileKept = false;
};

TEST(InvokeSamLocal, CommandLinesEnvironmentsAndEnvVarsFiles) {
  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  dir.Write("template.yaml",
            "Resources:\n  FnA:\n    Type: AWS::Serverless::Function\n    Properties:\n      CodeUri: src\n");
  // Both build directories hold a template, so the path chosen has to follow from the build
  // version and not from which file happens to exist.
  dir.Write(".aws-sam/build/template.yaml", "Resources: {}\n");
  dir.Write(".corbelix/build/template.yaml", "Resources: {}\n");
  const std::string event = dir.Write("event.json", "{}");
  // Values here win over the others: AWS_REGION becomes "local" and DB "mine" instead of "cloud",
  // while AWS_DEFAULT_REGION keeps the real region. The number 8080 is written out as the string
  // "8080".
  const std::string userVars = dir.Write("vars.json", R"({"AWS_REGION":"local","DB":"mine","PORT":8080})");

  // For a top-level function both ids are the same. The template path is relative and resolves
  // because the child runs inside dir.
  auto base = [](cmd::LocalInvokeArgs& a) {
    a.functionId = a.simpleFunctionId = "FnA";
    a.templatePath = "template.yaml";
  };
  const std::string region = "eu-west-1";
  const SamCase cases[] = {
      {"Plain",
       [&](cmd::LocalInvokeRun& run) { base(run.localInvokeArgs); },
       0,
       "",
       {"local", "invoke", "-t", ".corbelix/template.yaml", "--env-vars", "<env>", "--no-event", "FnA"},
       R"({"FnA":{"AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"eu-west-1","DB":"cloud"}})",
       {{"AWS_DEFAULT_REGION", region}, {"AWS_ACCESS_KEY_ID", std::nullopt}}},
      {"BuiltNestedWithEveryOption",
       [&](cmd::LocalInvokeRun& run) {
         auto& a = run.localInvokeArgs;
         // The two ids part ways for a nested function: "Api/Fn" ends the command line, while the
         // env-vars file is keyed by "Fn".
         a.functionId = "Api/Fn";
         a.simpleFunctionId = "Fn";
         a.useSamNested = true;
         a.build = true;
         // Inline input is passed as "--event -" and fed to sam on its standard input.
         a.inputString = "{\"k\":1}";
         a.debugPort = "5858";
         a.debuggerPath = "/dbg";
         a.debugArgs = "-x y";
         a.dockerNetwork = "net";
         a.awsProfile = "dev";
         // The session sets no token, so the stale one in the environment must be removed: AWS
         // rejects a token that does not belong to the keys sent with it.
         utils::SessionInfo.AccessKeyId = "AKIASESSION";
         utils::SessionInfo.SecretAccessKey = "sessionsecret";
         ::setenv("AWS_SESSION_TOKEN", "stale", 1);  // not the session's
       },
       2,
       "ParameterKey=P,ParameterValue=\"a b\"",
       {"local",
        "invoke",
        "-t",
        ".corbelix/build/template.yaml",
        "--env-vars",
        "<env>",
        "--debug-port",
        "5858",
        "--debugger-path",
        "/dbg",
        "--debug-args",
        "-x y",
        "--docker-network",
        "net",
        "--parameter-overrides",
        "ParameterKey=P,ParameterValue=\"a b\"",
        "--profile",
        "dev",
        "--event",
        "-",
        "Api/Fn"},
       R"({"Fn":{"AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"eu-west-1","DB":"cloud"}})",
       {{"AWS_ACCESS_KEY_ID", "AKIASESSION"},
        {"AWS_SECRET_ACCESS_KEY", "sessionsecret"},
        {"AWS_SESSION_TOKEN", std::nullopt}},
       "",
       "{\"k\":1}"},
      {"FunctionArnWithRoleAndUserVars",
       [&](cmd::LocalInvokeRun& run) {
         auto& a = run.localInvokeArgs;
         // No functionId is set here, so the name on the command line is the simple id "Function".
         a.functionARN = "arn:aws:lambda:eu-west-1:1:function:f";
         a.simpleFunctionId = "Function";
         a.build = true;
         // The role's credentials end up in the env-vars file, where the function sees them, next
         // to its own variables.
         a.assumeRole = true;
         // An event file is named on the command line by its path, so sam's standard input stays
         // empty.
         a.inputFile = event;
         a.envVars = userVars;
         run.adminSts = std::make_shared<FakeSts>();
       },
       1,
       "",
       {"local", "invoke", "-t", ".aws-sam/build/template.yaml", "--env-vars", "<env>", "--event", event, "Function"},
       R"({"Function":{"AWS_ACCESS_KEY_ID":"ASIAROLE","AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"local","AWS_SECRET_ACCESS_KEY":"rolesecret","AWS_SESSION_TOKEN":"roletoken","DB":"mine","PORT":"8080"}})",
       {},
       "",
       "",
       "Successfully generated credentials\n"},
      {"DebugKeepsTheFile",
       [&](cmd::LocalInvokeRun& run) {
         base(run.localInvokeArgs);
         // Debug mode passes --debug on to sam, prints the command and leaves the env-vars file
         // behind for inspection.
         run.localInvokeArgs.debug = true;
         run.localInvokeArgs.readStdin = true;
       },
       0,
       "",
       {"local", "invoke", "-t", ".corbelix/template.yaml", "--env-vars", "<env>", "--debug", "--event", "-", "FnA"},
       R"({"FnA":{"AWS_DEFAULT_REGION":"eu-west-1","AWS_REGION":"eu-west-1","DB":"cloud"}})",
       {},
       "event text",
       "event text",
       "Command: [sam local invoke -t .corbelix/template.yaml --env-vars ",
       true},
  };
  for (const SamCase& c : cases) {
    sam.ClearRuns();
    // The options unset the key and token variables, so credentials of the machine running the
    // tests cannot reach sam and upset the cases that expect them absent. Forking also keeps each
    // setup's changes to the environment and session out of the next case.
    auto r = testsupport::RunForked(
        [&] {
          sam.Export();
          cmd::LocalInvokeRun run;
          c.setup(run);
          aws::FunctionConfiguration config;
          config.Role = "arn:aws:iam::1:role/fn";
          config.EnvironmentVariables = {{"DB", "cloud"}};
          cmd::invokeSamLocal(run, region, config, c.overrides, c.buildVersion);
          return 0;
        },
        {.env = {{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SESSION_TOKEN", std::nullopt}},
         .cwd = dir.path(),
         .stdinText = c.stdinText});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    auto runs = sam.Runs();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    const auto& run = runs[0];
    // Guards the index below: "local invoke -t <template> --env-vars <path>" puts the path at
    // position 5.
    ASSERT_GE(run.args.size(), 6u) << c.name;
    const std::string envPath = run.args[5];
    std::vector<std::string> want = c.wantArgs;
    // The path is known only after the run, so it is filled in from the recorded arguments.
    for (auto& w : want)
      if (w == "<env>") w = envPath;
    EXPECT_EQ(run.args, want) << c.name;
    // Compared in canonical form because a temporary directory may be reached through a symlink.
    EXPECT_EQ(run.cwd, fs::canonical(dir.path()).string()) << c.name;
    EXPECT_EQ(run.envVars.value_or(""), c.wantEnvVars) << c.name;
    for (const auto& [k, v] : c.wantChildEnv) {
      auto it = run.env.find(k);
      // A missing variable maps to nullopt, which keeps "absent" distinct from "set but empty".
      EXPECT_EQ(it == run.env.end() ? std::nullopt : std::optional<std::string>(it->second), v)
          << c.name << " " << k;
    }
    EXPECT_EQ(run.stdinText, c.wantStdin) << c.name;
    EXPECT_NE(r.out.find(c.wantOutContains), std::string::npos) << c.name << r.out;
    EXPECT_EQ(fs::exists(envPath), c.fileKept) << c.name;
    // rfind with position 0 can match only at the start, so this checks the prefix of the file
    // name.
    EXPECT_EQ(fs::path(envPath).filename().string().rfind("corbelix", 0), 0u) << envPath;
    if (c.fileKept) {
      // The file can hold role credentials, so only its owner may read or write it.
      EXPECT_EQ(fs::status(envPath).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_NE(r.out.find("Writing environment override file at " + envPath + "\n"), std::string::npos);
      fs::remove(envPath);
    }
  }
}

TEST(InvokeSamLocal, FailingSamAndTheErrorStream) {
  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  dir.Write("template.yaml", "Resources: {}\n");
  // The same output is produced with and without a failure, to show that the carriage returns
  // become newlines on standard output and the file is removed either way.
  for (bool failing : {false, true}) {
    sam.ClearRuns();
    auto r = testsupport::RunForked(
        [&] {
          sam.Export();
          ::setenv("FAKE_SAM_STDERR", "step 1\rstep 2\r", 1);
          if (failing) ::setenv("FAKE_SAM_FAIL", "3", 1);
          cmd::LocalInvokeRun run;
          run.localInvokeArgs.functionId = run.localInvokeArgs.simpleFunctionId = "Fn";
          run.localInvokeArgs.templatePath = "template.yaml";
          cmd::invokeSamLocal(run, "us-east-1", {}, "", 0);
          return 0;
        },
        {.cwd = dir.path()});
    // sam's own exit status 3 is not passed on: the process ends with 1, and the 3 appears in the
    // message.
    EXPECT_EQ(r.status, failing ? 1 : 0) << r.err;
    EXPECT_NE(r.out.find("step 1\nstep 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("sam local completed with error: exit status 3") != std::string::npos, failing) << r.err;
    auto runs = sam.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(fs::exists(runs[0].args[5])) << failing;
  }
}

// SIGTERM during a run reaches sam, removes the env-vars file and ends
// with status 128 + 15.
TEST(InvokeSamLocal, TerminateDuringTheRun) {
  testsupport::FakeSam sam;
  testsupport::TempDir dir;
  dir.Write("template.yaml", "Resources: {}\n");
  auto r = testsupport::RunForked(
      [&] {
        sam.Export();
        ::setenv("FAKE_SAM_SLEEP", "20", 1);
        // sam sends it once its run is recorded, its handler in place.
        ::setenv("FAKE_SAM_SIGNAL_PARENT", "TERM", 1);
        // Must come before the run: without a handler, SIGTERM would kill the process at once and
        // the file would stay.
        fatal::HandleSignals();
        cmd::LocalInvokeRun run;
        run.localInvokeArgs.functionId = run.localInvokeArgs.simpleFunctionId = "Fn";
        run.localInvokeArgs.templatePath = "template.yaml";
        cmd::invokeSamLocal(run, "us-east-1", {}, "", 0);
        // Reached only if invokeSamLocal returns, in which case status 3 would give that away.
        return 3;
      },
      {.cwd = dir.path()});
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  // The run ended before the process did: its record is whole.
  auto runs = sam.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].signal, "TERM");
  EXPECT_FALSE(fs::exists(runs[0].args[5]));
}

TEST(ParameterOverrides, ResolvedValuesAndQuoting) {
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult contents;
  cmd::ParameterOverrides overrides;
  // Folds an error into the text, so a failure shows its message in the comparison.
  auto text = [&] {
    auto t = cmd::generateParameterOverridesString(overrides);
    return t.ok() ? t.value() : "error: " + t.error().message;
  };
  cmd::updateParameterOverrides(contents, overrides);  // no SAM view
  EXPECT_EQ(text(), "");
  contents.Sam.emplace();
  // The third field, where filled, replaces the second: B yields "a b" and not "/ssm/name". A
  // needs no quotes, the comma in C and the backslash in E call for them, and the quotes inside D
  // are escaped as well.
  contents.Sam->StackData.Parameters = {{"A", "x", ""},          {"B", "/ssm/name", "a b"}, {"C", "1,2", ""},
                                        {"D", "say \"hi\"", ""}, {"E", "C:\\x", ""},        {"F", "", ""}};
  cmd::updateParameterOverrides(contents, overrides);
  // sam unescapes only a backslash before a blank or a quote: no other
  // backslash is doubled, and an empty value is written as "".
  EXPECT_EQ(text(),
            "ParameterKey=A,ParameterValue=x ParameterKey=B,ParameterValue=\"a b\" "
            "ParameterKey=C,ParameterValue=\"1,2\" ParameterKey=D,ParameterValue=\"say \\\"hi\\\"\" "
            "ParameterKey=E,ParameterValue=\"C:\\x\" ParameterKey=F,ParameterValue=\"\"");
}

}  // namespace
