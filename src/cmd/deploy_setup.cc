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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "cmd/aws.h"
#include "cmd/create.h"
#include "cmd/deploy.h"
#include "cmd/env.h"
#include "cmd/colour_text.h"
#include "cmd/patterns.h"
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

// It is only passed to the region prompt as its default; the region used later is the one that
// prompt returns.
const char* const kDefaultRegion = "us-west-2";

// An empty line on standard output, then the text in cyan.
void note(const std::string& text) {
  std::fputs("\n", stdout);
  colorOutput("%s", cyanText.Wrap(text));
}

// Asks getcwd with a 4096-byte buffer and doubles it until the path fits, so a long path is no
// error. Any other failure ends the process with status 1, so a caller never has to handle an
// empty result.
std::string workingDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE alone means that the buffer was too small. Other errors, such as a directory that has
    // been removed, would not go away with more room, and retrying them would loop for ever.
    if (errno != ERANGE) {
      fatal::Error("Error: Unable to get working directory: %s\n", std::string(std::strerror(errno)));
      fatal::Exit(1);
    }
    buf.resize(buf.size() * 2);
  }
  // The string is built up to the terminating NUL, so the unused rest of the buffer is not part of
  // it.
  return buf.data();
}

// The last element of the working directory, made into a stack name.
std::string suggestedStackName() {
  std::string dir = workingDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  size_t slash = dir.rfind('/');
  // For "/home/ann/my_app" the last slash is at 9 and the name is "my_app". The root directory
  // stays "/", since cutting after its only slash would leave an empty name.
  std::string name = slash == std::string::npos || dir.size() == 1 ? dir : dir.substr(slash + 1);
  re2::RE2::GlobalReplace(&name, *stackNameInvalidRegEx, "-");
  return name;
}

// Returns an empty string when the lookup fails or the user has no entry, as in a container run
// under a bare user ID. getpwuid_r reports a missing entry by returning 0 with a null result, so
// both are tested.
std::string userName() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return "";
  // The name points into the local buffer, so it has to be copied into the returned string before
  // the buffer goes away.
  return found->pw_name;
}

// User "ann" gets "ann-development", and an unknown user plain "development". The replacement runs
// on the joined name, so characters of the user name that an environment name can't hold become
// "-".
std::string suggestedEnvName() {
  std::string user = userName();
  if (user.empty()) return "development";
  std::string name = platform::Sprintf("%s-development", user);
  re2::RE2::GlobalReplace(&name, *envNameInvalidRegEx, "-");
  return name;
}

// Every question of the setup can be avoided with its flag, or the whole
// setup with --non-interactive.
constexpr platform::PromptNeed kStackName{"for the stack name", "--stack-name, or --non-interactive"};
constexpr platform::PromptNeed kOfferNewEnv{"whether to create a new environment", "--env-name, or --non-interactive"};
constexpr platform::PromptNeed kNewEnvName{"for the environment name", "--env-name, or --non-interactive"};
// The new environment's region and account follow its name.
constexpr platform::PromptNeed kNewEnvRegion{"for the new environment's region",
                                             "--env-name with an existing environment, or --non-interactive",
                                             &kNewEnvName};
constexpr platform::PromptNeed kNewEnvAccount{"for the new environment's AWS account",
                                              "--env-name with an existing environment, or --non-interactive",
                                              &kNewEnvName};
// Offered only when the new one was declined.
constexpr platform::PromptNeed kExistingEnv{"for the environment", "--env-name, or --non-interactive", &kOfferNewEnv};
constexpr platform::PromptNeed kGitRef{"for the Git reference", "--git-ref, or --non-interactive"};

// What the setup learns and decides on its way.
struct Setup {
  // State at the start of the setup; linkAwsAccount doesn't update it after linking.
  bool hasLinkedAws = false;
  std::vector<corbelixApi::Environment> environments;
  std::string orgID;
  std::string stackName;
  // Empty when the service has no stack of this name. It decides both the strategy and whether
  // createStack has work to do.
  std::optional<corbelixApi::StackInfo> stack;
  bool newEnv = false;
  // The region is set only for a new environment. The account ID comes from the new environment's
  // questions or from linkAwsAccount, and stays empty when an account is linked and an existing
  // environment is used.
  std::string envName, region, accountID;
};

Setup fetchServiceState() {
  Setup s;
  s.hasLinkedAws = corbelixApi::SettingsUserGet().User.HasLinkedAws;
  s.environments = corbelixApi::EnvironmentsGet();
  s.orgID = corbelixApi::GetOrgID();
  return s;
}

// The stack name, asked for when the options leave it open, and the stack
// of that name at the service, if any.
void chooseStackName(const DeployRun& run, Setup& s) {
  s.stackName = run.deployArgs.stackName;
  if (s.stackName.empty()) {
    // The strategy read here is the one the run came in with, as chooseStrategy runs later and
    // needs the stack found below.
    std::string suggestion = run.deploymentStrategy == "local" ? suggestedStackName() : "";
    s.stackName = utils::Input(platform::Ask<kStackName>(), "Stack Name:", suggestion, validateStackName);
  }
  s.stack = corbelixApi::StacksStackCheck({s.orgID, s.stackName});
}

// A stack that is missing or has an empty Link always gets "local", even with the option "legacy".
// With a link, "local" and "legacy" are followed and any other value, an empty one included, gives
// "codebuild".
void chooseStrategy(DeployRun& run, const Setup& s) {
  bool gitConnected = s.stack && !s.stack->Link.empty();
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
}

// With a linked account and no environment named, the account's
// credentials are loaded and a new environment is offered when there are
// others.
void offerNewEnvironment(DeployRun& run, Setup& s) {
  // A missing name means a new environment until the question below is declined. So with no linked
  // account, or no environments to choose from, one is created without asking.
  s.newEnv = run.deployArgs.envName.empty();
  s.envName = run.deployArgs.envName;
  if (!s.hasLinkedAws || !run.deployArgs.envName.empty()) return;
  if (config::ParamConfig().GetString("aws-profile").empty()) {
    run.deployArgs.creds = std::make_shared<utils::AwsCreds>(utils::GetAWSCreds());
    run.deployArgs.awsProfile = run.deployArgs.creds->Profile;
  }
  if (!s.environments.empty())
    s.newEnv = utils::Confirm(platform::Ask<kOfferNewEnv>(),
                              "Would you like to create a new environment for this deployment?", false);
}

void askNewEnvironment(Setup& s) {
  note("Please enter a name and region to deploy into a new environment\n");
  s.envName = utils::Input(platform::Ask<kNewEnvName>(), "Environment Name:", suggestedEnvName(), validateEnvName);
  s.region = utils::Select(platform::Ask<kNewEnvRegion>(), "Region:", utils::AwsRegions, kDefaultRegion);
  // Without a linked account the ID is not asked for here, because linkAwsAccount fills it in
  // afterwards.
  if (s.hasLinkedAws)
    s.accountID = utils::Input(platform::Ask<kNewEnvAccount>(), "AWS Account ID:", "", platform::Required);
}

// Reached only after the offer of a new environment was declined, which needs a non-empty list, so
// there is always something to select.
void chooseExistingEnvironment(Setup& s) {
  std::vector<std::string> names;
  names.reserve(s.environments.size());
  for (const auto& e : s.environments) names.push_back(e.Name);
  s.envName = utils::Select(platform::Ask<kExistingEnv>(), "Choose an existing environment:", names);
}

// An environment named in the options takes neither branch: newEnv is false and envName is set, so
// nothing is asked.
void chooseEnvironment(DeployRun& run, Setup& s) {
  offerNewEnvironment(run, s);
  if (s.newEnv)
    askNewEnvironment(s);
  else if (s.envName.empty())
    chooseExistingEnvironment(s);
}

// Must run before createEnvironment, which passes the account ID on.
void linkAwsAccount(Setup& s) {
  if (s.hasLinkedAws) return;
  note("No existing AWS account found. Linking your AWS account with Corbelix\n");
  // Returns as well when this account is linked and ready already.
  s.accountID = awsSetup().first;
}

void createEnvironment(const Setup& s) {
  if (s.newEnv)
    note(platform::Sprintf("Step 2 - Creating an environment '%s' in account '%s', region '%s'...\n", s.envName,
                           s.accountID, s.region));
  else
    note(platform::Sprintf("Step 2 - Using environment '%s'\n", s.envName));
  // A new name that is already in the list fetched at the start is not created again; the
  // deployment goes on with the existing environment.
  if (!s.newEnv || checkEnvExists(s.envName, s.environments)) return;
  // envCreate takes no parameters and gets its input through envCreateArgs, so the fields have to
  // be filled before the call.
  envCreateArgs.name = s.envName;
  envCreateArgs.readStdin = false;
  envCreateArgs.awsAccountId = s.accountID;
  envCreateArgs.awsRegion = s.region;
  envCreate();
}

void createStack(const Setup& s) {
  if (s.stack) {
    note(platform::Sprintf("Step 3 - Stack '%s' already exists, continuing deploy\n", s.stackName));
    return;
  }
  note(platform::Sprintf("Step 3 - Creating stack '%s'\n", s.stackName));
  StackCreateArgs stackCreateArgs;
  stackCreateArgs.name = s.stackName;
  stackCreateArgs.gitProvider = "none";
  stackCreateArgs.providerType = "none";
  stackCreateArgs.clone = true;
  stackCreate(stackCreateArgs);
}

void announceDeployment(const DeployRun& run, const Setup& s) {
  if (run.deployArgs.prepareOnly) return;
  note(platform::Sprintf("Step 4 - Deploying stack '%s' using environment '%s' via '%s' deployment strategy\n",
                         s.stackName, s.envName, run.deploymentStrategy));
}

// Strategies other than local deploy a Git reference.
void askGitRef(DeployRun& run, const Setup& s) {
  // Past this line the stack existed before the setup and is Git-connected, as chooseStrategy
  // picks "local" for all others. A stack just created by createStack is therefore never asked for
  // its branches.
  if (run.deploymentStrategy == "local" || !run.deployArgs.gitRef.empty()) return;
  corbelixApi::StacksStackBranchesGetResult branches = corbelixApi::StacksStackBranchesGet({s.orgID, s.stackName});
  colorOutput("%s",
              cyanText.Wrap("A Git reference or SHA is required for deployment strategies other than 'local'.\n"));
  run.deployArgs.gitRef = utils::Input(platform::Ask<kGitRef>(), "Git reference:", branches.DefaultBranch);
}

}  // namespace

// Returns the message to show, or nullopt when the name is accepted. A name of 100 bytes passes
// and one of 101 does not.
std::optional<std::string> validateStackName(const std::string& answer) {
  if (answer.empty()) return std::string("Stack name must be at least 1 character long");
  if (answer.size() > 100) return std::string("Stack name cannot be over 100 characters");
  if (!re2::RE2::PartialMatch(answer, *alphaStartRegex)) return std::string("Stack name must start with a letter");
  // PartialMatch is satisfied by a match anywhere in the text, so the pattern itself must carry
  // the anchors that make it cover the whole name.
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

// The comparison is exact, so "Prod" and "prod" are different environments.
bool checkEnvExists(const std::string& name, const std::vector<corbelixApi::Environment>& environments) {
  for (const auto& e : environments)
    if (e.Name == name) return true;
  return false;
}

// The order matters: the strategy needs the stack lookup, the environment needs the account ID,
// and the Git question needs the final strategy.
void interactiveSetup(DeployRun& run) {
  Setup s = fetchServiceState();
  chooseStackName(run, s);
  chooseStrategy(run, s);
  note("Step 1 - Getting AWS account credentials\n");
  chooseEnvironment(run, s);
  linkAwsAccount(s);
  createEnvironment(s);
  createStack(s);
  announceDeployment(run, s);
  askGitRef(run, s);
  // The names are written back last, because the steps above read the options to tell what the
  // user gave from what was chosen here.
  run.deployArgs.stackName = s.stackName;
  run.deployArgs.envName = s.envName;
}

void deploySetup(DeployRun& run) { interactiveSetup(run); }

}  // namespace cmd
