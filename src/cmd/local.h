// The local-run commands (local invoke, local start-api): their group, their
// shared flags, options and run state, the temporary-file list, the role
// trust and credentials, the template copies and the sam local invoke runner.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "aws/lambda.h"
#include "aws/session.h"
#include "aws/sts.h"
#include "cmd/command.h"
#include "cmd/option_hooks.h"
#include "cmd/shared.h"
#include "corbelixApi/contents.h"
#include "corbelixApi/stacks.h"
#include "quenlo/quenlo.h"
#include "utils/aws_creds.h"
#include "buildutils/build_support.h"
#include "utils/exec.h"

namespace cmd {

// "local": the group, with no hooks (alone it shows its help).
extern Command localCmd;
// Adds a subcommand to the group; the first one puts the group under the
// root command.
void addLocalCommand(Command* child);

// The options both local-run commands read.
struct LocalRunArgs {
  std::string stackName;
  std::string envName;
  std::string templatePath;
  bool build = false;
  bool useContainer = false;
  bool parallelBuild = false;
  std::string envVars;
  std::string debugPort;
  std::string debuggerPath;
  std::string debugArgs;
  std::string dockerNetwork;
  bool assumeRole = false;
  std::string awsProfile;
  bool debug = false;
};

struct LocalInvokeArgs : LocalRunArgs {
  std::string functionId;
  std::string simpleFunctionId;
  std::string functionARN;
  std::string sourceDir;
  std::string handlerOverride;
  bool watch = false;
  bool isNestedStackTemplatePath = false;
  std::string deployHooksDir;
  std::string inputFile;
  std::string inputString;
  bool readStdin = false;
  bool useSamNested = false;
  bool forceCorbelixNestedStacks = false;
};

struct LocalStartApiArgs : LocalRunArgs {
  std::string bindHost;
  std::string listenPort;
};

// The help texts in which the flags of the shared options differ between
// the two commands.
struct LocalRunFlagTexts {
  const char* build;
  const char* useContainer;
  const char* noAssumeRole;
};

// Declares the flags of the shared options on the command.
void addLocalRunFlags(Command& c, const LocalRunFlagTexts& texts);
// Reads the shared options other than the stack and environment names,
// which each command checks its own way.
void readLocalRunArgs(quenlo::Quenlo& p, LocalRunArgs& a);

// Completes a local-run command that has declared its own flags: the
// shared flags, the AWS access flags, the hooks that read its options and
// run it on them, and its place in the group.
template <typename Options>
void addLocalRunCommand(Command& c, const LocalRunFlagTexts& texts,
                        platform::Result<Options> (*read)(Command&, const Args&),
                        std::type_identity_t<void (*)(Options&)> run) {
  addLocalRunFlags(c, texts);
  addAwsAccessFlags(c);
  SetOptionHooks<Options>(c, read, run);
  addLocalCommand(&c);
}

// The run state both local-run commands share; each command's run adds its
// own options record.
struct LocalRun {
  std::string workingDirectory;
  // The stack being run; none in function-ARN mode.
  std::shared_ptr<corbelixApi::StacksStackGetResult> localStackInfo;
  // From the working directory to the project root: "." or "../.." and so
  // on; empty in local start-api.
  std::string projectRootDirectory;
  int directoryCountToRoot = 0;
  // The top template copy of the latest augmentation.
  std::string augmentedTemplatePath;
  // The STS client AssumeRole goes through; the command sets it.
  std::shared_ptr<aws::STS> adminSts;
  // The role-credential cache: one slot for the run, not keyed by role.
  std::chrono::system_clock::time_point lastAssumeRole;
  std::string accessKeyId, secretAccessKey, sessionToken;
  // The stack's record at the service, fetched once the run needs it.
  buildutils::StackRecordCache stackRecord;
};

// One run of local invoke.
struct LocalInvokeRun : LocalRun {
  LocalInvokeArgs localInvokeArgs;
};

// One run of local start-api.
struct LocalStartApiRun : LocalRun {
  LocalStartApiArgs localStartApiArgs;
};

// ---- Temporary files --------------------------------------------------------

// Records a file to be removed when the run ends, on interrupt, and when the
// process ends on a failure from any thread.
void recordTempFile(const std::string& path);
// Removes every recorded file, ignoring failures. The list is kept, so a
// second call does no harm.
void removeTempFiles();
// The recorded paths, in order.
std::vector<std::string> tempFiles();

// ---- The deployment ----------------------------------------------------------

struct DeploymentContents {
  // The request of the top contents, for the nested fetches.
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams request;
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult contents;
};

// The contents of the first deployment the service lists for the stack in
// the environment. No deployment: the yellow notice and status 0; contents
// other than SAM end the process.
DeploymentContents getFirstDeploymentContents(const std::string& orgId, const std::string& stackName,
                                              const std::string& envName);

// ---- Role trust and temporary credentials ------------------------------------

// The deployed function's configuration; with updateRole the caller is
// added to the trust policy of the function's role. The flag is true when
// the policy was changed (the change stays in the account).
std::pair<aws::FunctionConfiguration, bool> getUpdateFunctionConfig(const aws::Session& session,
                                                                   const aws::GetCallerIdentityOutput& identity,
                                                                   const std::string& functionId, bool updateRole);
// The trust policy (URL-encoded JSON, as IAM returns it) with the caller
// allowed to assume the role, and whether that changed it. Unchanged: the
// text as given.
std::pair<std::string, bool> updatePolicyDocument(const std::string& policy, const std::string& callerArn);
// Temporary credentials of the role: access key ID, secret key, session
// token, through the run's STS client. With useCache a call within 600
// seconds of the run's last success returns that one's credentials.
std::tuple<std::string, std::string, std::string> assumeRole(LocalRun& run, const std::string& roleArn, bool useCache);
// Ends the process when the ARN is that of an account root user.
void errorIfRootUser(const std::string& identityArn);
// After a trust-policy change: the notice, then ten seconds for IAM to
// apply it, a dot a second.
void waitForTrustPolicyChange();

// ---- Template copies and the env-vars file ----------------------------------

extern const std::vector<std::string> corbelixEnvVars;
extern const std::vector<std::string> awsCredsEnvVars;

// Copies the template and its local nested templates under .corbelix and
// returns the top copy's path. With forceCorbelixNestedStacks the copies
// leave out the serverless applications.
std::string augmentTemplateTree(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                                bool assumeRole, bool forceCorbelixNestedStacks);
std::string augmentTemplate(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                            bool assumeRole, bool forceCorbelixNestedStacks, const std::string& resourcePath);
std::string augmentRelativePath(const std::string& directory);

using FunctionsEnv = std::map<std::string, std::map<std::string, std::string>>;
// Writes the env-vars document into the file and closes it.
void writeEnvAsJson(std::FILE* file, const FunctionsEnv& env);
// Creates the env-vars file (corbelix<random>.json, 0600, in the temporary
// directory) and writes the document into it. With debug its path is
// printed and the file stays; otherwise it is recorded as a temporary file.
// Returns the path.
std::string writeEnvVarsFile(const FunctionsEnv& env, bool debug);

using RoleCredentials = std::tuple<std::string, std::string, std::string>;
// Completes a function's variables (its Lambda ones) for a local run: the
// role's credentials when given, the two region variables, then the
// variables of the user's file, each replacing one of the same name.
void addRunVariables(std::map<std::string, std::string>& env, const RoleCredentials* credentials,
                     const std::string& region, const std::map<std::string, std::string>& fileVariables);

// ---- sam local invoke --------------------------------------------------------

using ParameterOverrides = std::map<std::string, std::string>;

// Runs sam local invoke once, as the run's localInvokeArgs describe;
// failures end the process.
void invokeSamLocal(LocalInvokeRun& run, const std::string& region, const aws::FunctionConfiguration& config,
                    const std::string& parameterOverrides, int buildVersion);
void updateParameterOverrides(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                              ParameterOverrides& overrides);
// The --parameter-overrides text, in key order.
std::string generateParameterOverridesString(const ParameterOverrides& overrides);
void overrideEnvFromFile(std::map<std::string, std::string>& env, const std::string& path);
// Copies fd to standard output until it ends, carriage returns as line feeds.
void streamOutput(int fd);

// The environment sam runs with: the process's, AWS_DEFAULT_REGION and,
// when the session holds keys, its key variables; AWS_SESSION_TOKEN only
// when the session has a token.
std::vector<std::string> samEnvironment(const std::string& region);
// The session holds keys that samEnvironment hands on.
bool sessionHasKeys();
// Runs sam with the arguments and the whole environment and waits for it:
// its standard error (and
// with pipeStdout its standard output) copied by streamOutput, its pid in
// runningSamPid while it runs. An interrupt that ends it ends the process
// with status 0 instead of returning.
platform::Status runSam(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        utils::ChildInput input, bool pipeStdout);
// The template a build leaves for sam: under .aws-sam (pipeline 1) or
// .corbelix (pipeline 2), build, below projectRootDirectory.
std::string builtTemplatePath(const LocalRun& run, int buildVersion);

// ---- The local build ---------------------------------------------------------

struct LocalBuildOptions {
  std::string templatePath;  // relative to the working directory of the build
  std::string stackName;
  std::string envName;
  std::string deployHooksDir;
  bool useContainer = false;
  bool parallelBuild = false;
  bool debug = false;
  bool forceCorbelixNestedStacks = false;
};

// The build options of a local run's shared options, for the template and
// the deploy hooks directory given.
LocalBuildOptions localBuildOptions(const LocalRunArgs& a, const std::string& templatePath,
                                    const std::string& deployHooksDir);

// Runs the local build driver in build-only mode on the template, in the
// current working directory, with the stack record the local run has
// fetched so far; returns the pipeline that ran (1 or 2).
int runLocalBuildOnly(const LocalBuildOptions& options, const utils::AwsCreds& creds,
                      const buildutils::StackRecordCache& stackRecord);

// Writes the template copies and runs the local build driver in build-only
// mode from the project root; returns the pipeline that ran (1 or 2). The
// working directory is the run's workingDirectory again afterwards.
int invokeLocalBuild(LocalInvokeRun& run, const utils::AwsCreds& creds);

// ---- local invoke ------------------------------------------------------------

// The run of local invoke on the options its hooks read: one tool run, or
// with watch a run after every change until the process is interrupted.
void localInvoke(LocalInvokeArgs& options);

// ---- local start-api ---------------------------------------------------------

// What the walk of the deployed stack tree collects.
struct StartApiWalk {
  std::shared_ptr<aws::Session> session;
  aws::GetCallerIdentityOutput identity;
  bool assumeRole = false;
  // Resource path of every deployed serverless function: Fn at the top,
  // Api/Fn in the nested stack Api.
  std::set<std::string> deployedFunctions;
  // Logical ID -> role ARN, for the functions with a physical resource.
  std::map<std::string, std::string> functionRoles;
  // Logical ID -> variables of the env-vars document.
  FunctionsEnv environment;
  ParameterOverrides parameterOverrides;
  bool anyPolicyUpdated = false;
  // The contents request; each nested fetch sets its nested fields.
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams contentsRequest;
};

// Walks the deployed contents and their nested stacks: every function's
// configuration (with assumeRole the caller added to its role's trust
// policy), role, variables and its stack's parameters.
void recurseAndUpdateFunctionConfigs(StartApiWalk& walk,
                                     const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                                     const std::string& resourcePath);
// Returns only when every serverless function of the local template tree
// is in the deployed set; otherwise the process ends with status 1.
void verifyFunctionsDeployed(const std::string& templatePath, const std::set<std::string>& deployedFunctions);

// The run of local start-api on the options its hooks read.
void localStartApi(LocalStartApiArgs& options);

}  // namespace cmd
