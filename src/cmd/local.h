// The local-run commands (local invoke, local start-api): their group, their
// shared flags and options, and the run state both share.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include "aws/sts.h"
#include "buildutils/stack_settings.h"
#include "cmd/aws_access_flags.h"
#include "cmd/command.h"
#include "cmd/option_hooks.h"
#include "corbelixApi/stacks.h"
#include "quenlo/quenlo.h"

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

}  // namespace cmd
