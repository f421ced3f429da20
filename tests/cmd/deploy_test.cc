// corbelix deploy: what the argument hook makes of flags, positional
// arguments, environment and project settings, and that a refused command
// line reaches neither the service nor AWS.
#include "cmd/deploy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fake_service.h"
#include "fork_runner.h"

namespace {

using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;

// One row of the table, used twice: DeployOptions runs the hook alone in a forked child, and
// DeployCommand runs the built program for the rows that are refused. A non-empty error makes the
// row a refusal, and want is then not looked at.
struct Case {
  std::string name;
  std::vector<std::string> args;  // after "deploy"
  Env env;
  std::string settings;  // .corbelix-config.yaml of the project, when not empty
  std::string error;     // the refusal; empty when the hook accepts
  // A partial list: fields not named here are not compared, so a row states just what it is about.
  json want;             // accepted: the fields that must hold these values
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Variables of the test's own environment that would change the outcome.
Env cleanEnv(const std::string& home) {
  // HOME points at an empty temporary directory, so settings in the developer's own home cannot
  // change a result.
  Env env{{"HOME", home}};
  // The value nullopt stands for an unset variable, which differs from one set to an empty string.
  for (const char* v : {"CORBELIX_CODEBUILD_TOKEN", "CORBELIX_ORG_ID", "CORBELIX_KEY", "CORBELIX_SECRET",
                        "CORBELIX_STACK_NAME", "CORBELIX_ENV_NAME", "CORBELIX_GIT_REF", "CORBELIX_STRATEGY",
                        "CORBELIX_BASE_DIR", "CORBELIX_NON_INTERACTIVE", "_CORBELIX_CONFIG", "AWS_PROFILE"})
    env[v] = std::nullopt;
  return env;
}

// Turns the options into JSON so that they can cross from the forked child to the test as text on
// stdout. The credentials are a pointer, so the dump tells just whether there are any. The key
// strategy holds the option itself and deploymentStrategy the one chosen from it: with "--base-dir
// ." and no strategy they are "" and "local".
json dumpArgs(const cmd::DeployRun& run) {
  const cmd::DeployArgs& a = run.deployArgs;
  return {{"stackName", a.stackName},
          {"envName", a.envName},
          {"gitRef", a.gitRef},
          {"codebuildCliVersion", a.codebuildCliVersion},
          {"executeChangeSet", a.executeChangeSet},
          {"prepareOnly", a.prepareOnly},
          {"baseDir", a.baseDir},
          {"cloudFormationStackName", a.cloudFormationStackName},
          {"deployHooksDir", a.deployHooksDir},
          {"template", a.template_},
          {"useContainer", a.useContainer},
          {"strategy", a.strategy},
          {"deploymentKey", a.deploymentKey},
          {"ephemeralID", a.ephemeralID},
          {"corbelixDeployer", a.corbelixDeployer},
          {"interactiveSetup", a.interactiveSetup},
          {"framework", a.framework},
          {"debug", a.debug},
          {"interactive", a.interactive},
          {"parallelBuild", a.parallelBuild},
          {"buildOnly", a.buildOnly},
          {"forceCorbelixNestedStacks", a.forceCorbelixNestedStacks},
          {"awsProfile", a.awsProfile},
          {"creds", a.creds != nullptr},
          {"deploymentStrategy", run.deploymentStrategy}};
}

// Runs the command tree in a child with the deploy run hook replaced by a
// dump of the options.
testsupport::RunResult runHook(const Case& c, const std::string& project, const std::string& home) {
  testsupport::ForkOptions o;
  // The project directory holds the row's .corbelix-config.yaml, if it has one, and the command
  // finds it from its working directory.
  o.cwd = project;
  o.env = cleanEnv(home);
  // Applied after cleanEnv, so a row can set a variable that was cleared there, such as
  // CORBELIX_CODEBUILD_TOKEN.
  for (const auto& [k, v] : c.env) o.env[k] = v;
  // The command tree and the parameter settings are global, and this code also replaces a hook in
  // them. A child process for each row keeps flags and hooks from leaking into the next. The
  // captured references stay valid because the child has a copy of the parent's memory.
  return testsupport::RunForked(
      [&]() -> int {
        // The setup comes before the loop below, because the loop can replace the hook only on a
        // command that is already in the tree.
        config::InitParamConfig();
        cmd::RunRegistrations();
        for (cmd::Command* sub : cmd::RootCmd.Commands())
          if (sub->Name() == "deploy")
            sub->RunHook = [](cmd::Command& c, const cmd::Args& args) {
              // Inside the hook, c is the command and hides the outer c, which is the table row.
              auto run = cmd::deployRunFor(c, args);
              // A refused command line yields no run. Printing nothing here leaves stdout with the
              // refusal's own text, which the test compares exactly.
              if (!run) return;
              std::string text = dumpArgs(*run).dump();
              std::fwrite(text.data(), 1, text.size(), stdout);
              // Flushed by hand so that the dump is not lost if the child ends without the usual
              // cleanup of stdio.
              std::fflush(stdout);
            };
        // The list starts with the subcommand; there is no program name in front of it.
        std::vector<std::string> args{"deploy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        cmd::Execute(args);
        std::fflush(stdout);
        // Reached when the options were accepted. Refusals are expected to end with 255, so in
        // that case the process must have ended before this line.
        return 0;
      },
      o);
}

// A static inside a function is built on first use, so the table is ready when the suite is
// instantiated, whatever the order of other globals. Row names become test names, so they must be
// unique and made of letters and digits. Some rows break two rules at once to fix the order of the
// checks: StackNameBeforeEnvName gives no names and the strategy "bogus", and expects the
// complaint about stack-name. With three positional arguments the same "bogus" is accepted, since
// the checks are skipped.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Positional arguments.
      {"ThreePositionalSkipTheChecks", {"api", "prod", "main", "--strategy", "bogus", "-t", "t.yaml"}, {}, "", "",
       {{"stackName", "api"}, {"envName", "prod"}, {"gitRef", "main"}, {"template", "t.yaml"},
        {"strategy", "bogus"}, {"deploymentStrategy", "bogus"}}},
      {"TwoPositional", {"api", "prod"}, {}, "", "Usage: corbelix deploy <stack-name> <env-name> <git-ref>\n", {}},
      {"PositionalWithChangeSet", {"api", "prod", "main", "--execute-changeset", "arn:cs"}, {}, "",
       "Args are not valid when running with --execute-changeset flag.", {}},
      // Required names.
      {"StackNameBeforeEnvName", {"--non-interactive", "--strategy", "bogus"}, {}, "",
       "The required flag 'stack-name' was not provided", {}},
      {"EnvNameRequired", {"--non-interactive", "-n", "api"}, {}, "", "The required flag 'env-name' was not provided",
       {}},
      {"InteractiveNeedsNoNames", {}, {}, "", "",
       {{"stackName", ""}, {"envName", ""}, {"interactive", true}, {"framework", "SAM"}, {"parallelBuild", true},
        {"baseDir", ""}, {"deploymentStrategy", ""}, {"creds", false}, {"buildOnly", false}}},
      {"BuildTokenMeansNonInteractive", {}, {{"CORBELIX_CODEBUILD_TOKEN", "tok"}}, "",
       "The required flag 'stack-name' was not provided", {}},
      {"BuildTokenWithNames", {"-n", "api", "-e", "prod"}, {{"CORBELIX_CODEBUILD_TOKEN", "tok"}}, "", "",
       {{"interactive", false}}},
      {"NonInteractiveFromSettings", {"-n", "api"}, {}, "non-interactive: true\n",
       "The required flag 'env-name' was not provided", {}},
      {"EphemeralIdGivesDevelopment", {"--non-interactive", "-n", "api", "--ephemeral-id", "pr-7"}, {}, "", "",
       {{"envName", "development"}, {"ephemeralID", "pr-7"}, {"interactive", false}}},
      // Base directory.
      {"BaseDirSelectsLocal", {"-n", "api", "-e", "prod", "--base-dir", "."}, {}, "", "",
       {{"baseDir", "."}, {"strategy", ""}, {"deploymentStrategy", "local"}}},
      {"LocalStrategyGivesBaseDir", {"-n", "api", "-e", "prod", "--strategy", "local"}, {}, "", "",
       {{"baseDir", "."}, {"deploymentStrategy", "local"}}},
      {"BaseDirOtherThanDot", {"-n", "api", "-e", "prod", "--strategy", "local", "-b", "src"}, {}, "",
       "base-dir currently only supports '.'", {}},
      {"BaseDirWithCodebuild", {"-n", "api", "-e", "prod", "--strategy", "codebuild", "-b", "."}, {}, "",
       "base-dir may only be used with the 'local' strategy", {}},
      {"BaseDirFromEnvironmentAndSettingsIgnored", {"-n", "api", "-e", "prod"}, {{"CORBELIX_BASE_DIR", "src"}},
       "base-dir: other\n", "", {{"baseDir", ""}, {"deploymentStrategy", ""}}},
      // CodeBuild CLI version.
      {"CliVersionSelectsCodebuild", {"-n", "api", "-e", "prod", "--codebuild-cli-version", "beta"}, {}, "", "",
       {{"codebuildCliVersion", "beta"}, {"strategy", "codebuild"}, {"deploymentStrategy", "codebuild"}}},
      {"CliVersionReplacesUnknownStrategy",
       {"-n", "api", "-e", "prod", "--codebuild-cli-version", "5.1.0", "--strategy", "weird"}, {}, "", "",
       {{"strategy", "codebuild"}, {"deploymentStrategy", "codebuild"}}},
      {"CliVersionWithLocal", {"-n", "api", "-e", "prod", "--codebuild-cli-version", "beta", "--strategy", "local"},
       {}, "", "The codebuild-cli-version flag must be used with the codebuild deployment strategy", {}},
      {"CliVersionWithLegacyFromSettings", {"-n", "api", "-e", "prod"}, {},
       "strategy: legacy\ncodebuild-cli-version: beta\n",
       "The codebuild-cli-version flag must be used with the codebuild deployment strategy", {}},
      // CodeBuild and the local settings.
      {"CodebuildWithHooksDir", {"-n", "api", "-e", "prod", "--strategy", "codebuild", "--deploy-hooks-dir", "h"}, {},
       "", "Use the 'corbelix settings' command to set a custom deploy hooks directory for the codebuild strategy", {}},
      {"CodebuildWithHooksDirFromSettings", {"-n", "api", "-e", "prod", "--strategy", "codebuild"}, {},
       "deploy-hooks-dir: hooks\n",
       "Use the 'corbelix settings' command to set a custom deploy hooks directory for the codebuild strategy", {}},
      {"CodebuildWithTemplateFlag", {"-n", "api", "-e", "prod", "--strategy", "codebuild", "-t", "t.yaml"}, {}, "",
       "Use the 'corbelix settings' command to set a custom template path for the codebuild strategy", {}},
      {"CodebuildWithTemplateFromSettings", {"-n", "api", "-e", "prod", "--strategy", "codebuild"}, {},
       "template-path: t.yaml\n", "", {{"template", "t.yaml"}, {"deploymentStrategy", "codebuild"}}},
      {"InteractiveSetupDeprecated", {"-n", "api", "-e", "prod", "--interactive-setup", "--strategy", "bogus"}, {}, "",
       "The interactive-setup flag is deprecated. Please use 'corbelix deploy' without flags to run setup", {}},
      // Deployment key.
      {"DeploymentKeyNeedsLocal", {"-n", "api", "-e", "prod", "--deployment-key", "k1"}, {}, "",
       "A deployment key may only be specified with the 'local' strategy", {}},
      {"DeploymentKeyWithLocal", {"-n", "api", "-e", "prod", "--deployment-key", "k1", "--strategy", "local"}, {}, "",
       "", {{"deploymentKey", "k1"}}},
      {"FlagOnlyOptionsIgnoreEnvironment", {"-n", "api", "-e", "prod"},
       {{"CORBELIX_DEPLOYMENT_KEY", "k1"}, {"CORBELIX_EPHEMERAL_ID", "e1"}, {"CORBELIX_DEBUG", "true"},
        {"CORBELIX_USE_CORBELIX_DEPLOYER", "true"}},
       "", "", {{"deploymentKey", ""}, {"ephemeralID", ""}, {"debug", false}, {"corbelixDeployer", false}}},
      // Git reference on the command line.
      {"GitRefWithTemplate", {"-n", "api", "-e", "prod", "-r", "main", "-t", "t.yaml"}, {}, "",
       "The flag 'template-path' cannot be used with 'git-ref'", {}},
      {"GitRefWithHooksDir", {"-n", "api", "-e", "prod", "-r", "main", "--deploy-hooks-dir", "h", "-t", "t.yaml"}, {},
       "", "The flag 'deploy-hooks-dir' cannot be used with 'git-ref'", {}},
      {"GitRefWithContainer", {"-n", "api", "-e", "prod", "-r", "main", "-u"}, {}, "",
       "The flag 'use-container' cannot be used with 'git-ref'", {}},
      {"GitRefWithContainerFromSettings", {"-n", "api", "-e", "prod", "-r", "main"}, {}, "use-container: true\n",
       "The flag 'use-container' cannot be used with 'git-ref'", {}},
      {"GitRefFromEnvironmentAllowsTemplate", {"-n", "api", "-e", "prod", "-t", "t.yaml"},
       {{"CORBELIX_GIT_REF", "main"}}, "", "", {{"gitRef", "main"}, {"template", "t.yaml"}}},
      {"EmptyGitRefAllowsTemplate", {"-n", "api", "-e", "prod", "-r", "", "-t", "t.yaml"}, {}, "", "",
       {{"gitRef", ""}, {"template", "t.yaml"}}},
      {"GitRefWithEmptyHooksDir", {"-n", "api", "-e", "prod", "-r", "main", "--deploy-hooks-dir", ""}, {}, "", "",
       {{"gitRef", "main"}, {"deployHooksDir", ""}}},
      // Change sets and strategies.
      {"ChangeSetWithPrepareOnly", {"-n", "api", "-e", "prod", "--execute-changeset", "arn:cs", "--prepare-only"}, {},
       "", "The flag 'execute-changeset' cannot be used with 'prepare-only'", {}},
      {"LocalWithChangeSet", {"-n", "api", "-e", "prod", "--strategy", "local", "--execute-changeset", "arn:cs"}, {},
       "", "The 'local' strategy is incompatible with 'execute-changeset'", {}},
      {"UnknownStrategy", {"-n", "api", "-e", "prod", "--strategy", "Local"}, {}, "",
       "Only 'codebuild', 'legacy', and 'local' are valid strategies", {}},
      {"LegacyStrategy", {"-n", "api", "-e", "prod", "--strategy", "legacy", "--execute-changeset", "arn:cs"}, {}, "",
       "", {{"deploymentStrategy", "legacy"}, {"executeChangeSet", "arn:cs"}}},
      // The corbelix deployer.
      {"DeployerWithChangeSet", {"-n", "api", "-e", "prod", "--use-corbelix-deployer", "--execute-changeset", "a"}, {},
       "", "The flag 'use-corbelix-deployer' cannot be used with 'execute-changeset'", {}},
      {"DeployerNeedsLocal", {"-n", "api", "-e", "prod", "--use-corbelix-deployer"}, {}, "",
       "Corbelix deployer can only be used with the 'local' deployment strategy", {}},
      {"DeployerNeedsOrg", {"-n", "api", "-e", "prod", "--use-corbelix-deployer", "--strategy", "local"}, {}, "",
       "CORBELIX_ORG_ID must be set when using corbelix deployer", {}},
      {"DeployerWithOrg", {"-n", "api", "-e", "prod", "--use-corbelix-deployer", "--strategy", "local"},
       {{"CORBELIX_ORG_ID", "org-1"}}, "", "", {{"corbelixDeployer", true}, {"deploymentStrategy", "local"}}},
      // Everything filled.
      {"EveryFlag",
       {"--non-interactive", "-n", "api", "-e", "prod", "--strategy", "local", "--cloudformation-stack-name", "cf-api",
        "--deploy-hooks-dir", "hooks", "-t", "src/t.yaml", "-u", "--deployment-key", "k1", "--ephemeral-id", "pr-1",
        "--debug", "--aws-profile", "dev", "--prepare-only", "--framework", "serverless", "--no-parallel"},
       {}, "", "",
       {{"stackName", "api"},
        {"envName", "prod"},
        {"gitRef", ""},
        {"codebuildCliVersion", ""},
        {"executeChangeSet", ""},
        {"prepareOnly", true},
        {"baseDir", "."},
        {"cloudFormationStackName", "cf-api"},
        {"deployHooksDir", "hooks"},
        {"template", "src/t.yaml"},
        {"useContainer", true},
        {"strategy", "local"},
        {"deploymentKey", "k1"},
        {"ephemeralID", "pr-1"},
        {"corbelixDeployer", false},
        {"interactiveSetup", false},
        {"framework", "SERVERLESS"},
        {"debug", true},
        {"interactive", false},
        {"parallelBuild", false},
        {"buildOnly", false},
        {"forceCorbelixNestedStacks", false},
        {"awsProfile", "dev"},
        {"creds", false},
        {"deploymentStrategy", "local"}}},
      {"FromSettingsAndEnvironment", {}, {{"CORBELIX_ENV_NAME", "from-env"}, {"CORBELIX_FRAMEWORK", "cdk"}},
       "stack-name: from-file\nenv-name: file-env\ngit-ref: v1\nstrategy: codebuild\nno-parallel: true\n"
       "aws-profile: ops\n",
       "",
       {{"stackName", "from-file"}, {"envName", "from-env"}, {"gitRef", "v1"}, {"deploymentStrategy", "codebuild"},
        {"framework", "CDK"}, {"parallelBuild", false}, {"awsProfile", "ops"}}},
  };
  // The rows also fix where a value may come from. The environment beats the settings file:
  // env-name is "file-env" in the file and "from-env" in the variable, and "from-env" is expected.
  // The base directory is taken from neither. The conflict between git-ref and template-path
  // depends on a non-empty -r on the command line: with CORBELIX_GIT_REF, or with -r "", a
  // template is allowed. A framework is expected in capitals, so "cdk" becomes "CDK".
  return all;
}

class DeployOptions : public ::testing::TestWithParam<Case> {};

// Runs a row through the hook and checks one of two outcomes: the exact refusal on both streams,
// or the wanted fields in the dumped JSON.
TEST_P(DeployOptions, HookFillsOrRefuses) {
  const Case& c = GetParam();
  // Two separate directories, so a settings file in the project is not at the same time one in the
  // home directory.
  testsupport::TempDir home, project;
  // No file is written for empty settings, so those rows test a project without a settings file
  // rather than one with an empty file.
  if (!c.settings.empty()) project.Write(".corbelix-config.yaml", c.settings);
  testsupport::RunResult r = runHook(c, project.path(), home.path());
  if (!c.error.empty()) {
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    // The whole of stdout is compared, so nothing else may be printed. The message of
    // TwoPositional ends with a newline of its own, and two are expected there.
    EXPECT_EQ(r.out, c.error + "\n");
    // Searching backwards from position 0 can match just at the start, so this is a test for a
    // prefix: the error line comes first on stderr, with the usage text right after it.
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\nUsage:\n", 0), 0u) << r.err;
    return;
  }
  // This stops the test on failure, because parsing output that is not JSON would throw and hide
  // the real message.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json got = json::parse(r.out);
  // Looking up a key that the dump lacks gives null, so a misspelled field in a row fails the
  // comparison instead of passing unnoticed.
  for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << key;
}

// The generator puts the row's name into the test's name in place of an index, so a single row can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, DeployOptions, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The built program against a fake service that also stands in for every AWS
// endpoint: a refusal sends nothing anywhere.
class DeployCommand : public ::testing::Test {
 protected:
  // Runs the built program with the row's arguments, settings and environment in a fresh project
  // directory. Error and want are not used here; the caller compares the result.
  testsupport::RunResult run(const Case& c) {
    testsupport::TempDir project;
    if (!c.settings.empty()) project.Write(".corbelix-config.yaml", c.settings);
    testsupport::RunOptions o;
    o.args = {"deploy"};
    o.args.insert(o.args.end(), c.args.begin(), c.args.end());
    // The program's own service, its update host and the AWS endpoint all lead to the fake
    // service, so any request would be recorded there. Complete keys are supplied as well: without
    // them, silence could mean that the program had nothing to sign a request with, not that it
    // refused in time.
    o.env = {{"_CORBELIX_API_BASE", service.BaseUrl()},
             {"_CORBELIX_UPDATE_HOST", service.BaseUrl()},
             {"AWS_ENDPOINT_URL", service.BaseUrl()},
             {"AWS_ACCESS_KEY_ID", "AKIDEXAMPLE"},
             {"AWS_SECRET_ACCESS_KEY", "secret"},
             {"AWS_REGION", "us-east-1"},
             {"CORBELIX_KEY", "key"},
             {"CORBELIX_SECRET", "secret"}};
    // The row's variables come last and win over the defaults above.
    for (const auto& [k, v] : c.env) o.env[k] = v;
    o.cwd = project.path();
    return testsupport::Run(o);
  }
  testsupport::FakeService service;
};

// Covers the refusing rows in one test, with the service shared by them all. Accepted rows are
// skipped because they would go on into a real deployment.
TEST_F(DeployCommand, RefusalsEndWith255AndSendNothing) {
  for (const Case& c : cases()) {
    if (c.error.empty()) continue;
    // Names the row in any failure below, since the loop gives the rows no test names of their
    // own.
    SCOPED_TRACE(c.name);
    testsupport::RunResult r = run(c);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.error + "\n");
    // Just the error line is checked here; the usage text after it is covered by the table test
    // above.
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\n", 0), 0u) << r.err;
    EXPECT_TRUE(service.Requests().empty());
    // The expectation above does not stop the loop, so without this a request sent by one row
    // would be counted against the rows after it as well.
    service.ClearRequests();
  }
}

TEST_F(DeployCommand, AcceptedOptionsReachTheFlow) {
  // The remote road's first step: a Git reference is required.
  testsupport::RunResult r = run({"", {"--non-interactive", "-n", "api", "-e", "prod"}, {}, "", "", {}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("A git-ref is required for deployment strategies other than 'local'\n"), std::string::npos) << r.err;
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(DeployCommand, HelpShowsTheVisibleFlagsOnly) {
  // No stack or environment name is given, and the status must still be 0: help is answered before
  // the checks for required names.
  testsupport::RunResult r = run({"", {"--help"}, {}, "", "", {}});
  EXPECT_EQ(r.status, 0);
  // Besides flag names, the list holds a default value and a usage example, so the help has to
  // keep those texts word for word.
  for (const char* shown : {"--stack-name", "--env-name", "--git-ref", "--codebuild-cli-version",
                            "--execute-changeset", "--prepare-only", "--base-dir", "--cloudformation-stack-name",
                            "--deploy-hooks-dir", "--template-path", "--use-container", "--strategy",
                            "--no-parallel", "--aws-profile", "--access-key-id", "--secret-access-key",
                            "--session-token", "(default \"deployHooks\")", "corbelix deploy -n my-stack -e production -r main"})
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
  // Hidden does not mean switched off: rows of the table pass these flags and the hook acts on
  // them. With --interactive-setup that means the refusal as deprecated. The search covers the
  // whole help text, so mentioning one of them in an example would fail too.
  for (const char* hidden : {"--framework", "--deployment-key", "--ephemeral-id", "--use-corbelix-deployer",
                             "--interactive-setup", "--debug"})
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
}

}  // namespace
