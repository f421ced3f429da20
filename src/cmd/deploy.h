// The deploy command's options and the deployment state of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aws/session.h"
#include "build/stages.h"
#include "buildV2/deploy_spec.h"
#include "buildutils/change_set_record.h"
#include "cmd/command.h"
#include "corbelixApi/prepares.h"
#include "utils/aws_creds.h"
#include "buildutils/stack_settings.h"

namespace cmd {

// The options of one deployment. The deploy command's argument hook fills
// it; the local-run commands fill it themselves for a build-only local build.
struct DeployArgs {
  std::string stackName;
  std::string envName;
  std::string gitRef;
  std::string codebuildCliVersion;
  std::string executeChangeSet;
  bool prepareOnly = false;
  std::string baseDir;  // only "." passes validation; nothing reads it later
  std::string cloudFormationStackName;
  std::string deployHooksDir;
  std::string template_;
  bool useContainer = false;
  std::string strategy;
  std::string deploymentKey;
  std::string ephemeralID;
  bool corbelixDeployer = false;
  bool interactiveSetup = false;
  std::string framework;  // upper case: "SAM", "CDK", "SERVERLESS"
  bool debug = false;
  bool interactive = false;
  bool parallelBuild = false;
  bool buildOnly = false;
  bool forceCorbelixNestedStacks = false;
  std::string awsProfile;
  std::shared_ptr<utils::AwsCreds> creds;  // none until resolved
};

// The remote deployment in progress; empty and 0 until a remote prepare ran.
struct DeployStackInfo {
  std::string owner;
  std::string stackName;
  std::string reference;
  std::string environment;
  int64_t deploymentID = 0;
};

// One run of the deploy flow: the deploy command (or the execution stage,
// or a local run's build) makes it and passes it down.
struct DeployRun {
  DeployArgs deployArgs;
  // "local", "codebuild", "legacy", or empty when the service decides.
  std::string deploymentStrategy;
  DeployStackInfo stackInfo;
  // The session every CloudFormation, CodeBuild and CloudWatch Logs client
  // of the deployment is made from.
  std::shared_ptr<aws::Session> awsSession;
  // The stack's record at the service, fetched once the run needs it.
  buildutils::StackRecordCache stackRecord;
};

// Default folder of the override scripts of a local build.
extern const std::string deployHooks;

// The process's session in this region: the first session the process made
// may have another region or none (the account link of the interactive
// setup makes one before the deployment).
std::shared_ptr<aws::Session> sessionIn(const utils::AwsCreds& creds, const std::string& region);

// Ends the process with status 1 and the deploy command's mismatch lines.
[[noreturn]] void environmentMismatch(const std::string& environmentAccount, const std::string& credentialsAccount);

// Reads and checks the deploy command's options (flags, positional
// arguments, environment and project settings) into a new run.
platform::Result<DeployRun> deployRunFor(Command& c, const Args& args);

// The deployment flow, run with the options filled.
void deploy(DeployRun& run);

// What the local build driver hands back: the pipeline that ran (1 or 2),
// the deployment tag of the local prepare, the prepare's AWS account and,
// after pipeline 1 outside build-only runs, the change set it created.
struct LocalBuildResult {
  int pipelineVersion = 0;
  std::string deploymentTag;
  std::string awsAccountID;
  buildutils::ChangeSetRecord changeSet;
};
// The local build driver, run with the options filled.
LocalBuildResult localBuild(DeployRun& run);
// Its parts. The pipeline for the framework option: 2 for "SERVERLESS" or
// a corbelix.deployspec.yaml that is no directory, else 1.
int getDeployVersion(const std::string& framework);
// "SERVERLESS" for a template with a top-level "service", else "SAM".
std::string getTemplateFormat(const std::string& path);
// corbelix.deployspec.yaml, or the built-in specification without one.
buildV2::DeploySpec getDeploySpec();
// Pipeline 1's override scripts in the hooks directory.
build::BuildStages getStageOverrides(const std::string& hooksDir);
void deployV2(DeployRun& run, const corbelixApi::PrepareInfo& prepare, const std::string& orgID,
              const std::string& format);
// Pipeline 1; returns the change set it reported, none in a build-only run.
buildutils::ChangeSetRecord deployV1(DeployRun& run, const corbelixApi::PrepareInfo& prepare, const std::string& orgID,
                                     const std::string& format, const std::shared_ptr<aws::Session>& session,
                                     const utils::AwsCreds& creds, bool ownNesting);
// After pipeline 1: reports the change set of .corbelix/changeset.info to
// the service as the prepare's outcome, and returns it.
buildutils::ChangeSetRecord reportChangeSet(const DeployRun& run, const corbelixApi::PrepareInfo& prepare,
                                            const std::string& orgID);

// The interactive setup of a deployment; may fill the stack, environment,
// Git reference, credentials and deploymentStrategy.
void deploySetup(DeployRun& run);

// The remote prepare: returns the prepared change set's ARN.
std::string prepareStack(DeployRun& run, const std::string& owner, const std::string& stackName,
                         const std::string& reference, const std::string& envName, const std::string& cliVersion);
// Executes the change set, follows the stack and reports the outcome;
// returns only on success.
void startDeployment(DeployRun& run, const std::string& stack, const std::string& changeSetArn);
// The service's deployer executes the change set; then as startDeployment.
void startRemoteDeployment(DeployRun& run, const std::string& changeSetArn, const std::string& deploymentTag);
// Executes the options' executeChangeSet after the account check.
void deployExecuteMode(DeployRun& run);
void deployStack(const DeployRun& run, const std::string& changeSetArn);
// Deletes the CloudFormation stack a failed first deployment left behind.
void checkFailedInitialDeploy(DeployRun& run);

}  // namespace cmd
