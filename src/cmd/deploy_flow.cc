// The deployment flow: the road choice (local build, a given change set, a
// change set prepared by the service), the account checks, the clean-up of
// a failed first deployment, the execution with its outcome and the
// resource summary.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "aws/client.h"
#include "aws/stack_poll.h"
#include "cmd/aws_account.h"
#include "buildutils/sam_version.h"
#include "buildutils/stack_settings.h"
#include "cmd/deploy.h"
#include "cmd/deploy_monitor.h"
#include "cmd/describe.h"
#include "cmd/colour_text.h"
#include "cmd/patterns.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/prepares.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/endpoints.h"
#include "platform/format.h"
#include "quenlo/quenlo.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace cmd {

void environmentMismatch(const std::string& environmentAccount, const std::string& credentialsAccount) {
  colorOutput("%s", redText("The AWS account associated with this environment doesn't match the provided AWS account.\n"));
  colorOutput(redText.Wrap("\tEnvironment Account ID:     %s\n\tAWS Credentials Account ID: %s\n\nPlease provide the "
                           "correct AWS account credentials.\n"),
              environmentAccount, credentialsAccount);
  fatal::Exit(1);
}

std::shared_ptr<aws::Session> sessionIn(const utils::AwsCreds& creds, const std::string& region) {
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, region);
  if (region.empty() || session->region == region) return session;
  return std::make_shared<aws::Session>(session->WithRegion(region));
}

namespace {

void row(const std::string& label, const std::string& value, const fatal::Printer& colour) {
  colorOutput("\t%-16s %s\n", label, colour(value));
}

void printAccount(const std::string& alias, const std::string& account, const std::string& region) {
  colorOutput("\tAlias:      %s\n", greenText(alias));
  colorOutput("\tAccount ID: %s\n", greenText(account));
  colorOutput("\tRegion:     %s\n", greenText(region));
}

utils::AwsCreds& storedCreds(DeployRun& run) {
  if (!run.deployArgs.creds) {
    std::fputs("Locating credentials...\n", stdout);
    run.deployArgs.creds = std::make_shared<utils::AwsCreds>(utils::GetAWSCreds());
    run.deployArgs.awsProfile = run.deployArgs.creds->Profile;
  }
  return *run.deployArgs.creds;
}

// The credentials of the options, else ones resolved for this call only.
utils::AwsCreds callCreds(const DeployRun& run) {
  if (run.deployArgs.creds) return *run.deployArgs.creds;
  std::fputs("Locating credentials...\n", stdout);
  return utils::GetAWSCreds();
}

struct ChangeSetArn {
  std::string region;
  std::string account;
};

ChangeSetArn parseChangeSetArn(const std::string& arn) {
  ChangeSetArn parts;
  if (!re2::RE2::PartialMatch(arn, *regionRegex, &parts.region) ||
      !re2::RE2::PartialMatch(arn, *accountRegex, &parts.account))
    fatal::Fail("Error: '%s' is not a CloudFormation change set ARN\n", arn);
  return parts;
}

// The stack is deployed by now: a request of the summary that fails is a
// warning, and the run still ends with the stack's outcome.
void printSummary(const DeployRun& run, const std::string& orgID) {
  stackDescribeArgs.orgId = orgID;
  stackDescribeArgs.stackName = run.deployArgs.stackName;
  stackDescribeArgs.envName = run.deployArgs.envName;
  stackDescribeArgs.verbose = false;
  stackDescribeArgs.ignoreErrors = true;
  stackDescribeArgs.ephemeralID = run.deployArgs.ephemeralID;
  stackDescribe();
}

[[noreturn]] void reportFailedDeployment(const DeployRun& run, const std::string& consoleLink) {
  auto status = corbelixApi::GetDeploymentStatus(run.stackInfo.deploymentID, run.stackInfo.owner,
                                                 run.stackInfo.stackName, run.stackInfo.environment);
  std::string text = "\nStack deployment was unsuccessful.\n";
  if (status) text += "Message: " + status->Message + "\n";
  text += "AWS CloudFormation Stack Details: " + consoleLink + "\n\n";
  fatal::ColorError("%s", fatal::boldRedText(text));
  fatal::Exit(1);
}

void reportOutcome(const DeployRun& run, const StackOutcome& outcome) {
  if (aws::IsDeployedStackStatus(outcome.status)) {
    colorOutput("%s", greenText("\nStack was successfully deployed\n\n"));
    return;
  }
  reportFailedDeployment(run, outcome.consoleLink);
}

void localRoad(DeployRun& run) {
  storedCreds(run);
  checkFailedInitialDeploy(run);

  std::string orgID = corbelixApi::GetOrgID();
  std::string required = buildutils::GetCodebuildSamCliVersion(run.stackRecord, orgID, run.deployArgs.stackName);
  if (!required.empty()) {
    std::string local = buildutils::GetSamVersion();
    if ("v" + required != local)
      fatal::Fail(
          "Error: The stack settings require SAM CLI version %s for deployment, but the local SAM version is %s\n",
          required, local);
  }

  LocalBuildResult built = localBuild(run);
  if (run.deployArgs.prepareOnly) return;

  if (built.pipelineVersion == 1) {
    const std::string& arn = built.changeSet.Id;
    std::printf("Executing Changeset Phase: Starting... \n");
    std::printf("Change Set ARN:  %s\n", arn.c_str());
    run.deployArgs.executeChangeSet = arn;
    if (run.deployArgs.corbelixDeployer)
      startRemoteDeployment(run, arn, built.deploymentTag);
    else
      deployExecuteMode(run);
    std::printf("Executing Changeset Phase: Succeeded\n");
  }

  if (quenlo::GetString("corbelixOrgID").empty()) {
    std::fputs("\n--> Stack Resource Summary\n", stdout);
    printSummary(run, orgID);
  }
}

void remoteRoad(DeployRun& run) {
  const std::string& stackName = run.deployArgs.stackName;
  const std::string& envName = run.deployArgs.envName;
  const std::string& reference = run.deployArgs.gitRef;
  if (reference.empty()) fatal::Fail("A git-ref is required for deployment strategies other than 'local'\n");

  std::string orgID = corbelixApi::GetOrgID();
  auto environment = corbelixApi::GetEnvironment(envName, orgID);
  if (!environment) fatal::Fail("Failed to get region for environment %s:\n%s\n", envName, environment.error().message);

  if (run.deployArgs.creds) std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds& creds = storedCreds(run);
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  run.awsSession = sessionIn(creds, environment->Region);
  auto [account, alias] = getAWSAccountInfo(*run.awsSession);
  if (account != environment->AccountID) environmentMismatch(environment->AccountID, account);
  printAccount(alias, account, environment->Region);

  std::string owner = corbelixApi::GetOrgID();
  checkFailedInitialDeploy(run);

  std::fputs("\n--> Building stack\n", stdout);
  row("Stack:", stackName, greenText);
  row("Corbelix Org ID:", owner, greenText);
  row("Git Reference:", reference, greenText);
  row("Environment:", envName, greenText);

  std::string changeSet = prepareStack(run, owner, stackName, reference, envName, run.deployArgs.codebuildCliVersion);
  run.stackInfo.owner = owner;
  run.stackInfo.stackName = stackName;
  run.stackInfo.reference = reference;
  run.stackInfo.environment = envName;
  row("Status:", "Complete", greenText);

  auto deployments = corbelixApi::StacksEnvironmentsDeploymentsGet({orgID, stackName, envName, ""});
  const std::string& cfStack = deployments.CloudFormationStackName;
  if (cfStack.empty()) fatal::Fail("Failed to determine CloudFormation stack name for %s\n", stackName);

  if (run.deployArgs.prepareOnly) {
    colorOutput("\n--> CloudFormation template created\n");
    colorOutput("\t%s %s\n", "CloudFormation Stack ID:", greenText(cfStack));
    colorOutput("\t%s %s\n", "CloudFormation ChangeSet ARN:", greenText(changeSet));
    return;
  }
  startDeployment(run, cfStack, changeSet);
  std::fputs("--> Stack Resource Summary\n", stdout);
  printSummary(run, orgID);
}

}  // namespace

void deploy(DeployRun& run) {
  if (run.deployArgs.interactive) deploySetup(run);
  if (run.deploymentStrategy == "local") {
    localRoad(run);
  } else if (!run.deployArgs.executeChangeSet.empty()) {
    deployExecuteMode(run);
  } else {
    remoteRoad(run);
  }
}

std::string prepareStack(DeployRun& run, const std::string& owner, const std::string& stackName,
                         const std::string& reference, const std::string& envName, const std::string& cliVersion) {
  auto reply = corbelixApi::PrepareDeployment({owner, stackName, envName, reference, run.deploymentStrategy, cliVersion,
                                               run.deployArgs.cloudFormationStackName});
  if (!reply) {
    const std::string& text = reply.error().message;
    fatal::Error("Failed to prepare deployment: \n%s\n", text);
    const std::string conflict = "status code: 409";
    if (text.size() >= conflict.size() && text.compare(text.size() - conflict.size(), conflict.size(), conflict) == 0)
      fatal::ColorError("%s", fatal::boldRedText("You probably already have a deployment in progress\n"));
    fatal::Exit(1);
  }
  if (!reply->CodebuildLink.empty()) colorOutput("\n\t%-16s %s\n", "Codebuild Logs:", yellowText(reply->CodebuildLink));
  run.stackInfo.deploymentID = reply->ID;
  if (reply->Status != "queued")
    fatal::Fail("Something went wrong while preparing your stack. Please contact support at %s",
                platform::SupportContact());

  if (run.deploymentStrategy == "codebuild" || !reply->CodebuildLink.empty()) {
    row("Status:", "CodeBuild launching", yellowText);
    std::fputs("\nTailing CodeBuild logs...\n", stdout);
    std::fflush(stdout);
    monitorCodebuild(*run.awsSession, reply->CodebuildID);
  } else {
    row("Status:", reply->Status, yellowText);
  }

  std::string last = reply->Status;
  std::string changeSet;
  while (last == "queued" || last == "preparing" || last == "creatingChangeSet") {
    platform::CurrentClock().Sleep(std::chrono::seconds(1));
    auto status = corbelixApi::GetDeploymentStatus(reply->ID, owner, stackName, envName);
    if (!status) fatal::Fail("Failed to get deployment status: %s\n", status.error().message);
    if (status->Status == "failed") {
      if (status->Message.empty()) fatal::Fail("Failed to build stack\n");
      fatal::Fail("Failed to build stack\n%s\n", status->Message);
    }
    if (status->Status != last) row("Status:", status->Status, yellowText);
    last = status->Status;
    changeSet = status->ChangeSet;
  }
  return changeSet;
}

void deployStack(const DeployRun& run, const std::string& changeSetArn) {
  std::fputs("\tExecuting CloudFormation change set\n", stdout);
  fatal::OnInterrupt(nullptr);  // the deployment is CloudFormation's from here
  aws::ExecuteChangeSetInput in;
  in.ChangeSetName = changeSetArn;
  auto st = utils::getCloudformation(*run.awsSession)->ExecuteChangeSet(in);
  if (!st) fatal::Fail("\n\nError: Failed to get deploy stack: %s\n", st.error().message);
}

void startDeployment(DeployRun& run, const std::string& stack, const std::string& changeSetArn) {
  std::fputs("\n--> Deploying stack\n", stdout);
  // Events that CloudFormation records while the call runs are shown too.
  auto since = aws::ServerNow();
  deployStack(run, changeSetArn);
  std::fflush(stdout);
  reportOutcome(run, monitorStack(*run.awsSession, stack, false, since));
}

void startRemoteDeployment(DeployRun& run, const std::string& changeSetArn, const std::string& deploymentTag) {
  std::fputs("\n--> Deploying stack [using Corbelix Deployer]\n", stdout);
  fatal::OnInterrupt(nullptr);  // the deployment is the service's from here
  auto since = aws::ServerNow();
  auto executed =
      corbelixApi::ExecuteChangeSet(quenlo::GetString("corbelixOrgID"), run.deployArgs.stackName, deploymentTag);
  ChangeSetArn parts = parseChangeSetArn(changeSetArn);
  run.awsSession = sessionIn(callCreds(run), parts.region);
  std::fflush(stdout);
  reportOutcome(run, monitorStack(*run.awsSession, executed.CloudFormationStackId, false, since));
}

void deployExecuteMode(DeployRun& run) {
  const std::string& arn = run.deployArgs.executeChangeSet;
  ChangeSetArn parts = parseChangeSetArn(arn);
  utils::AwsCreds creds = callCreds(run);
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  run.awsSession = sessionIn(creds, parts.region);
  auto [account, alias] = getAWSAccountInfo(*run.awsSession);
  if (account != parts.account) {
    colorOutput("%s", redText("The AWS account associated with this changeset doesn't match the provided AWS account.\n"));
    colorOutput(redText.Wrap("\tChangeset Account ID: %s\n\tAWS Credentials Account ID: %s\n\nPlease provide the "
                             "correct AWS account credentials.\n"),
                parts.account, account);
    fatal::Exit(1);
  }
  printAccount(alias, account, parts.region);

  aws::DescribeChangeSetInput in;
  in.ChangeSetName = arn;
  auto described = utils::getCloudformation(*run.awsSession)->DescribeChangeSet(in);
  if (!described) {
    colorOutput("%s", redText("Unable to locate changeset."));
    fatal::Exit(1);
  }
  startDeployment(run, described->StackId, arn);
}

void checkFailedInitialDeploy(DeployRun& run) {
  std::string orgID = corbelixApi::GetOrgID();
  auto environment = corbelixApi::GetEnvironment(run.deployArgs.envName, orgID);
  if (!environment)
    fatal::Fail("Failed to get environment %s:\n%s\n", run.deployArgs.envName, environment.error().message);
  run.awsSession = sessionIn(*run.deployArgs.creds, environment->Region);

  std::string name = run.deployArgs.stackName + "-" + run.deployArgs.envName;
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto client = utils::getCloudformation(*run.awsSession);
  auto described = client->DescribeStacks({name, ""});
  if (!described || described->Stacks.empty()) return;
  const std::string& status = described->Stacks.front().StackStatus;
  if (!aws::IsFailedFirstDeploymentStatus(status)) return;

  // Never delete a stack in an account other than the environment's.
  auto [account, alias] = getAWSAccountInfo(*run.awsSession);
  if (account != environment->AccountID) environmentMismatch(environment->AccountID, account);

  if (run.deploymentStrategy != "local") std::fputs("\n--> ", stdout);
  std::printf("Deleting CloudFormation stack '%s', which failed initial deployment\n", name.c_str());
  aws::DeleteStackInput del;
  del.StackName = name;
  auto since = aws::ServerNow();
  if (auto st = client->DeleteStack(del); !st) fatal::Fail("Failed to delete stack: %s\n", st.error().message);
  std::fflush(stdout);
  (void)monitorStack(*run.awsSession, name, true, since);
}

}  // namespace cmd
