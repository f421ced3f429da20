// The guided setup of an interactive deployment: the stack name, a new or
// an existing environment, the AWS account link, the stack at the service,
// the strategy and the Git reference.
#include "cmd/deploy_setup.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "cmd/aws.h"
#include "cmd/create.h"
#include "cmd/deploy.h"
#include "cmd/env.h"
#include "cmd/shared.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/settings.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "utils/aws_creds.h"
#include "utils/aws_regions.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

const char* const kDefaultRegion = "us-west-2";

// An empty line on standard output, then the text in cyan.
void note(const std::string& text) {
  std::fputs("\n", stdout);
  colorOutput("%s", cyanText.Wrap(text));
}

std::string workingDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      fatal::Error("Error: Unable to get working directory: %s\n", std::string(std::strerror(errno)));
      fatal::Exit(1);
    }
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// The last element of the working directory, made into a stack name.
std::string suggestedStackName() {
  std::string dir = workingDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  std::string name = slash == std::string::npos || dir.size() == 1 ? dir : dir.substr(slash + 1);
  re2::RE2::GlobalReplace(&name, *stackNameInvalidRegEx, "-");
  return name;
}

std::string userName() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return "";
  return found->pw_name;
}

std::string suggestedEnvName() {
  std::string user = userName();
  if (user.empty()) return "development";
  std::string name = platform::Sprintf("%s-development", user);
  re2::RE2::GlobalReplace(&name, *envNameInvalidRegEx, "-");
  return name;
}

// Every question of the setup can be avoided with its flag, or the whole
// setup with --non-interactive.
template <typename T>
T asked(platform::Result<T> reply, const char* what, const char* flag) {
  return utils::PromptOrExit(std::move(reply), {what, platform::Sprintf("%s, or --non-interactive", flag)});
}

}  // namespace

std::optional<std::string> validateStackName(const std::string& answer) {
  if (answer.empty()) return std::string("Stack name must be at least 1 character long");
  if (answer.size() > 100) return std::string("Stack name cannot be over 100 characters");
  if (!re2::RE2::PartialMatch(answer, *alphaStartRegex)) return std::string("Stack name must start with a letter");
  if (!re2::RE2::PartialMatch(answer, *stackNameRegEx))
    return std::string("Stack name can only consist of alpha-numeric characters and '-'");
  return std::nullopt;
}

std::optional<std::string> validateEnvName(const std::string& answer) {
  if (answer.empty()) return std::string("Environment name must be at least 1 character long");
  if (answer.size() > 40) return std::string("Environment name cannot be over 40 characters");
  if (!re2::RE2::PartialMatch(answer, *alphaStartRegex))
    return std::string("Environment name must start with a letter");
  if (!re2::RE2::PartialMatch(answer, *envNameRegEx))
    return std::string("Environment name may only consist of alpha-numeric characters and '-', '_', '.' characters");
  return std::nullopt;
}

bool checkEnvExists(const std::string& name, const std::vector<corbelixApi::Environment>& environments) {
  for (const auto& e : environments)
    if (e.Name == name) return true;
  return false;
}

void interactiveSetup(DeployRun& run) {
  bool hasLinkedAws = corbelixApi::SettingsUserGet().User.HasLinkedAws;
  std::vector<corbelixApi::Environment> environments = corbelixApi::EnvironmentsGet();
  std::string orgID = corbelixApi::GetOrgID();

  std::string stackName = run.deployArgs.stackName;
  if (stackName.empty()) {
    std::string suggestion = run.deploymentStrategy == "local" ? suggestedStackName() : "";
    stackName = asked(platform::Input("Stack Name:", suggestion, validateStackName), "for the stack name", "--stack-name");
  }

  std::optional<corbelixApi::StackInfo> stack = corbelixApi::StacksStackCheck({orgID, stackName});
  bool gitConnected = stack && !stack->Link.empty();

  // The strategy option decides, not deploymentStrategy: a local strategy
  // that only base-dir implied gives way for a Git-connected stack.
  if (run.deployArgs.strategy == "local" || !gitConnected)
    run.deploymentStrategy = "local";
  else if (run.deployArgs.strategy == "legacy")
    run.deploymentStrategy = "legacy";
  else
    run.deploymentStrategy = "codebuild";
  colorOutput("%s", greenText.Wrap(platform::Sprintf("\nStarting deployment using the %s deployment strategy\n",
                                                     run.deploymentStrategy)));

  note("Step 1 - Getting AWS account credentials\n");

  bool newEnv = run.deployArgs.envName.empty();
  std::string envName = run.deployArgs.envName;
  std::string region, accountID;

  if (hasLinkedAws && run.deployArgs.envName.empty()) {
    if (config::ParamConfig().GetString("aws-profile").empty()) {
      run.deployArgs.creds = std::make_shared<utils::AwsCreds>(utils::GetAWSCreds());
      run.deployArgs.awsProfile = run.deployArgs.creds->Profile;
    }
    if (!environments.empty())
      newEnv = asked(platform::Confirm("Would you like to create a new environment for this deployment?", false),
                     "whether to create a new environment", "--env-name");
  }

  if (newEnv) {
    note("Please enter a name and region to deploy into a new environment\n");
    envName = asked(platform::Input("Environment Name:", suggestedEnvName(), validateEnvName), "for the environment name",
                    "--env-name");
    region = asked(platform::Select("Region:", utils::AwsRegions, kDefaultRegion), "for the new environment's region",
                   "--env-name with an existing environment");
    if (hasLinkedAws) accountID = asked(platform::Input("AWS Account ID:", "", platform::Required),
                                         "for the new environment's AWS account", "--env-name with an existing environment");
  } else if (envName.empty()) {
    std::vector<std::string> names;
    names.reserve(environments.size());
    for (const auto& e : environments) names.push_back(e.Name);
    envName = asked(platform::Select("Choose an existing environment:", names), "for the environment", "--env-name");
  }

  if (!hasLinkedAws) {
    note("No existing AWS account found. Linking your AWS account with Corbelix\n");
    // Returns as well when this account is linked and ready already.
    accountID = awsSetup().first;
  }

  if (newEnv)
    note(platform::Sprintf("Step 2 - Creating an environment '%s' in account '%s', region '%s'...\n", envName,
                           accountID, region));
  else
    note(platform::Sprintf("Step 2 - Using environment '%s'\n", envName));

  if (newEnv && !checkEnvExists(envName, environments)) {
    envCreateArgs.name = envName;
    envCreateArgs.readStdin = false;
    envCreateArgs.awsAccountId = accountID;
    envCreateArgs.awsRegion = region;
    envCreate();
  }

  if (stack) {
    note(platform::Sprintf("Step 3 - Stack '%s' already exists, continuing deploy\n", stackName));
  } else {
    note(platform::Sprintf("Step 3 - Creating stack '%s'\n", stackName));
    stackCreateArgs.name = stackName;
    stackCreateArgs.gitProvider = "none";
    providerType = "none";
    stackCreateArgs.clone = true;
    stackCreate();
  }

  if (!run.deployArgs.prepareOnly)
    note(platform::Sprintf("Step 4 - Deploying stack '%s' using environment '%s' via '%s' deployment strategy\n",
                           stackName, envName, run.deploymentStrategy));

  if (run.deploymentStrategy != "local" && run.deployArgs.gitRef.empty()) {
    corbelixApi::StacksStackBranchesGetResult branches = corbelixApi::StacksStackBranchesGet({orgID, stackName});
    colorOutput("%s", cyanText.Wrap("A Git reference or SHA is required for deployment strategies other than 'local'.\n"));
    run.deployArgs.gitRef = asked(platform::Input("Git reference:", branches.DefaultBranch), "for the Git reference", "--git-ref");
  }

  run.deployArgs.stackName = stackName;
  run.deployArgs.envName = envName;
}

void deploySetup(DeployRun& run) { interactiveSetup(run); }

}  // namespace cmd
