// corbelix deploy: the command record, its flags and the validation of the
// options before anything is sent to the service or to AWS.
#include "cmd/deploy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "cmd/command.h"
#include "cmd/option_hooks.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "quenlo/quenlo.h"

namespace cmd {

const std::string deployHooks = "deployHooks";

namespace {

Command deployCmd;

platform::Error refuse(const std::string& message) { return {message, ""}; }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return s;
}

bool codebuildTokenSet() {
  const char* token = std::getenv("CORBELIX_CODEBUILD_TOKEN");
  return token && *token;
}

void readOptions(Command& c, DeployRun& run) {
  quenlo::Quenlo& params = config::ParamConfig();
  FlagSet& flags = c.Flags();
  run.deployArgs.stackName = params.GetString("stack-name");
  run.deployArgs.envName = params.GetString("env-name");
  run.deployArgs.gitRef = params.GetString("git-ref");
  run.deployArgs.executeChangeSet = params.GetString("execute-changeset");
  run.deployArgs.prepareOnly = params.GetBool("prepare-only");
  // A base directory from the environment or the project settings does not count.
  if (flags.Changed("base-dir")) run.deployArgs.baseDir = params.GetString("base-dir");
  run.deployArgs.cloudFormationStackName = params.GetString("cloudformation-stack-name");
  run.deployArgs.deployHooksDir = params.GetString("deploy-hooks-dir");
  run.deployArgs.template_ = params.GetString("template-path");
  run.deployArgs.awsProfile = params.GetString("aws-profile");
  run.deployArgs.useContainer = params.GetBool("use-container");
  run.deployArgs.strategy = params.GetString("strategy");
  run.deployArgs.interactiveSetup = params.GetBool("interactive-setup");
  run.deployArgs.framework = upper(params.GetString("framework"));
  run.deployArgs.parallelBuild = !params.GetBool("no-parallel");
  run.deployArgs.codebuildCliVersion = params.GetString("codebuild-cli-version");
}

platform::Status validate(Command& c, const Args& args, DeployRun& run) {
  FlagSet& flags = c.Flags();
  quenlo::Quenlo& params = config::ParamConfig();
  params.BindPFlags(flags);
  readOptions(c, run);

  if (!run.deployArgs.codebuildCliVersion.empty()) {
    if (run.deployArgs.strategy == "legacy" || run.deployArgs.strategy == "local")
      return refuse("The codebuild-cli-version flag must be used with the codebuild deployment strategy");
    run.deployArgs.strategy = "codebuild";
  }

  run.deployArgs.interactive = !params.GetBool("non-interactive");
  if (codebuildTokenSet()) run.deployArgs.interactive = false;

  run.deployArgs.deploymentKey = flags.GetString("deployment-key");
  run.deployArgs.ephemeralID = flags.GetString("ephemeral-id");
  run.deployArgs.corbelixDeployer = flags.GetBool("use-corbelix-deployer");
  run.deployArgs.debug = flags.GetBool("debug");

  run.deploymentStrategy = run.deployArgs.strategy;

  if (!args.empty()) {
    if (!run.deployArgs.executeChangeSet.empty())
      return refuse("Args are not valid when running with --execute-changeset flag.");
    if (args.size() != 3) return refuse("Usage: corbelix deploy <stack-name> <env-name> <git-ref>\n");
    run.deployArgs.stackName = args[0];
    run.deployArgs.envName = args[1];
    run.deployArgs.gitRef = args[2];
    return {};
  }

  if (!run.deployArgs.ephemeralID.empty() && run.deployArgs.envName.empty()) run.deployArgs.envName = "development";
  if (run.deployArgs.stackName.empty() && !run.deployArgs.interactive) return config::RequiredParameter("stack-name");
  if (run.deployArgs.envName.empty() && !run.deployArgs.interactive) return config::RequiredParameter("env-name");

  if (run.deploymentStrategy == "local" && run.deployArgs.baseDir.empty()) run.deployArgs.baseDir = ".";
  if (!run.deployArgs.baseDir.empty()) {
    if (run.deploymentStrategy.empty()) run.deploymentStrategy = "local";
    if (run.deploymentStrategy != "local") return refuse("base-dir may only be used with the 'local' strategy");
  }

  if (run.deploymentStrategy == "codebuild" && !run.deployArgs.deployHooksDir.empty())
    return refuse("Use the 'corbelix settings' command to set a custom deploy hooks directory for the codebuild strategy");
  if (run.deploymentStrategy == "codebuild" && flags.Changed("template-path"))
    return refuse("Use the 'corbelix settings' command to set a custom template path for the codebuild strategy");
  if (run.deployArgs.interactiveSetup)
    return refuse("The interactive-setup flag is deprecated. Please use 'corbelix deploy' without flags to run setup");
  if (!run.deployArgs.deploymentKey.empty() && run.deploymentStrategy != "local")
    return refuse("A deployment key may only be specified with the 'local' strategy");

  if (flags.Changed("git-ref") && !flags.GetString("git-ref").empty()) {
    if (flags.Changed("deploy-hooks-dir") && !flags.GetString("deploy-hooks-dir").empty())
      return config::DisallowedParameter("deploy-hooks-dir", "git-ref");
    if (flags.Changed("template-path")) return config::DisallowedParameter("template-path", "git-ref");
    if (run.deployArgs.useContainer) return config::DisallowedParameter("use-container", "git-ref");
  }

  if (!run.deployArgs.executeChangeSet.empty() && run.deployArgs.prepareOnly)
    return config::DisallowedParameter("execute-changeset", "prepare-only");
  if (run.deploymentStrategy == "local" && !run.deployArgs.executeChangeSet.empty())
    return refuse("The 'local' strategy is incompatible with 'execute-changeset'");
  if (!run.deploymentStrategy.empty() && run.deploymentStrategy != "codebuild" && run.deploymentStrategy != "legacy" &&
      run.deploymentStrategy != "local")
    return refuse("Only 'codebuild', 'legacy', and 'local' are valid strategies");

  if (run.deployArgs.corbelixDeployer) {
    if (!run.deployArgs.executeChangeSet.empty())
      return config::DisallowedParameter("use-corbelix-deployer", "execute-changeset");
    if (run.deploymentStrategy != "local")
      return refuse("Corbelix deployer can only be used with the 'local' deployment strategy");
    if (quenlo::GetString("corbelixOrgID").empty())
      return refuse("CORBELIX_ORG_ID must be set when using corbelix deployer");
  }

  if (!run.deployArgs.baseDir.empty() && run.deployArgs.baseDir != ".")
    return refuse("base-dir currently only supports '.'");
  return {};
}

void hide(Flag& f) { f.SetHidden(true); }

Registration deployRegistration("deploy", [] {
  deployCmd.Use = "deploy --stack-name=<stack> --env-name=<environment> --git-ref=<ref>";
  deployCmd.Short = "Deploy a stack";
  deployCmd.Long = "Deploy a new stack or update an existing stack";
  deployCmd.Example =
      "\nDeploy a stack to the \"production\" environment from the \"main\" branch:\n\n"
      "corbelix deploy -n my-stack -e production -r main";

  FlagSet& f = deployCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("git-ref", "r", "", "The repository commit reference");
  f.String("codebuild-cli-version", "", "", "Use a specific CLI version (or 'beta') in CodeBuild");
  f.String("execute-changeset", "", "", "CloudFormation template change set ARN");
  f.Bool("prepare-only", "", false,
         "Prepare a deployment in your AWS account without executing the generated CloudFormation template");
  f.String("base-dir", "b", ".",
           "Build & Package your stack locally by resolving relative paths to a function's source code with "
           "respect to this folder")
      .SetUse(Flag::Use::Local);
  f.String("cloudformation-stack-name", "", "", "Override the default CloudFormation stack name during initial deployment");
  f.String("deploy-hooks-dir", "", "",
           platform::Sprintf("Path to a folder where deploy phase overrides are located (default \"%s\")", deployHooks));
  f.String("template-path", "t", "", "Path to template");
  hide(f.String("framework", "", "SAM", "Framework being used to manage the stack ('SAM', 'CDK', 'serverless', etc)"));
  f.Bool("use-container", "u", false,
         "Run 'sam build' with the '--use-container' flag to build your function inside an AWS Lambda-like Docker "
         "container");
  f.String("strategy", "", "",
           "Override the default build strategy [valid options are 'codebuild', 'local', and 'legacy']");
  hide(f.String("deployment-key", "", "", "Key from prior local --use-codebuild"));
  hide(f.String("ephemeral-id", "", "", "Unique Id to use for the ephemeral environment"));
  hide(f.Bool("use-corbelix-deployer", "", false, "Deploy using the corbelix deployer"));
  hide(f.Bool("interactive-setup", "", false,
              "(deprecated) An interactive mode that will help walk you through any setup required to deploy your "
              "stack locally"));
  hide(f.Bool("debug", "", false, "Show debug output"));
  f.Bool("no-parallel", "", false, "Disable parallel function builds");
  addAwsAccessFlags(deployCmd);

  SetOptionHooks<DeployRun>(deployCmd, deployRunFor, [](DeployRun& run) { deploy(run); });
  RootCmd.AddCommand(&deployCmd);
});

}  // namespace

platform::Result<DeployRun> deployRunFor(Command& c, const Args& args) {
  DeployRun run;
  platform::Status st = validate(c, args, run);
  if (!st.ok()) return st.error();
  return run;
}

}  // namespace cmd
