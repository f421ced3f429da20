// corbelix undeploy: deletes a stack's CloudFormation stack in one
// environment's AWS account and follows the deletion to its end.
#include "cmd/undeploy.h"

#include <cstdio>
#include <string>
#include <vector>

#include "aws/client.h"
#include "cmd/aws_account.h"
#include "cmd/command.h"
#include "cmd/deploy.h"
#include "cmd/deploy_monitor.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/deployments.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "utils/prompts.h"
#include "quenlo/quenlo.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace cmd {

namespace {

constexpr platform::PromptNeed kConfirmUndeploy{"whether to undeploy the stack", "--non-interactive"};
// Only asked after the undeploy itself was confirmed.
constexpr platform::PromptNeed kConfirmRetainingRetry{"whether to retry, retaining the resources that failed to delete",
                                                      "--non-interactive", &kConfirmUndeploy};

}  // namespace

struct StackUndeployArgs {
  std::string stackName;
  std::string envName;
  std::string ephemeralID;
  bool corbelixDeployer = false;
  bool interactive = false;
};
StackUndeployArgs stackUndeployArgs;

namespace {

Command stackUndeployCmd;

platform::Status undeployArguments(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("no positional arguments are accepted");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  stackUndeployArgs = StackUndeployArgs{};
  stackUndeployArgs.stackName = p.GetString("stack-name");
  if (stackUndeployArgs.stackName.empty()) return config::RequiredParameter("stack-name");
  stackUndeployArgs.envName = p.GetString("env-name");
  if (stackUndeployArgs.envName.empty()) return config::RequiredParameter("env-name");
  stackUndeployArgs.interactive = !p.GetBool("non-interactive");
  stackUndeployArgs.ephemeralID = c.Flags().GetString("ephemeral-id");
  stackUndeployArgs.corbelixDeployer = c.Flags().GetBool("use-corbelix-deployer");
  if (stackUndeployArgs.corbelixDeployer) {
    if (stackUndeployArgs.ephemeralID.empty())
      return platform::Status::Fail("Corbelix deployer can only be used when undeploying from an ephemeral environment");
    if (quenlo::GetString("corbelixOrgID").empty())
      return platform::Status::Fail("CORBELIX_ORG_ID must be set when using corbelix deployer");
  }
  return {};
}

void printStackStatus(const std::string& status) {
  colorOutput("\t%-30s\t\t%-60s\n", yellowText("Stack Status"), yellowText(status));
}

void stackUndeploy() {
  const StackUndeployArgs& a = stackUndeployArgs;
  if (a.corbelixDeployer) {
    corbelixApi::DeleteEphemeralDeployment(quenlo::GetString("corbelixOrgID"), a.stackName, a.envName, a.ephemeralID);
    return;
  }

  std::string owner = corbelixApi::GetOrgID();
  auto deployments = corbelixApi::StacksEnvironmentsDeploymentsGet({owner, a.stackName, a.envName, ""});
  const std::string& name = deployments.CloudFormationStackName;
  if (name.empty()) {
    colorOutput("%s", yellowText("The stack has no current deployments with this environment\n"));
    return;
  }

  auto environment = corbelixApi::GetEnvironment(a.envName, owner);
  if (!environment) fatal::Fail("Failed to get environment: %s\n", environment.error().message);
  const std::string& region = environment->Region;

  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> awsSession = utils::CreateAWSSession(creds, region);
  auto [accountID, alias] = getAWSAccountInfo(*awsSession);
  colorOutput("\tAlias:     %s\n", greenText(alias));
  colorOutput("\tAccountId: %s\n", greenText(accountID));
  colorOutput("\tRegion:    %s\n", greenText(region));
  // Never delete in an account other than the environment's.
  if (accountID != environment->AccountID) {
    fatal::ColorPrintln(redText, "The AWS account associated with this environment doesn't match the provided AWS account.");
    colorOutput(redText.Wrap("\tEnvironment Account ID:     %s\n\tAWS Credentials Account ID: %s\n\nPlease provide the "
                             "correct AWS account credentials.\n"),
                environment->AccountID, accountID);
    fatal::Exit(1);
  }

  std::shared_ptr<aws::CloudFormation> client = utils::getCloudformation(*awsSession);
  auto described = client->DescribeStacks({name, ""});
  if (!described) fatal::Fail("Failed to get stack information: %s\n", described.error().message);
  if (described->Stacks.empty()) fatal::Fail("Failed to get stack information: %s\n", "stack " + name + " not found");
  const aws::Stack& stack = described->Stacks.front();

  std::printf("\nAWS stack name:\t%s\n", name.c_str());
  std::printf("Status: \t%s\n", stack.StackStatus.c_str());
  std::printf("Description: \t%s\n\n", stack.Description.c_str());

  if (stack.StackStatus == "DELETE_IN_PROGRESS") {
    std::fputs("The stack is already deleting.\n", stdout);
    StackOutcome outcome = monitorStack(*awsSession, name, true);
    if (outcome.status != "DELETE_COMPLETE") fatal::Exit(1);
    colorOutput("%s", greenText(platform::Sprintf("\nStack '%s' was successfully undeployed\n", name)));
    return;
  }
  if (stack.EnableTerminationProtection) {
    colorOutput("%s", yellowText("Termination protection is enabled on this stack. It must be disabled in the "
                                 "CloudFormation console.\n"));
    std::printf("See %s/cloudformation/home?region=%s#/stack/detail?stackId=%s\n",
                corbelixApi::AwsConsoleHost(region).c_str(), region.c_str(), stack.StackId.c_str());
    return;
  }
  if (a.interactive &&
      !utils::Confirm(platform::Ask<kConfirmUndeploy>(), "Really undeploy this stack from AWS?", false))
    return;

  std::fputs("\n--> Deleting stack\n", stdout);
  std::string status = deleteAndMonitor(*awsSession, *client, name, a.interactive, false);
  if (status != "DELETE_COMPLETE") fatal::Exit(1);
  colorOutput("%s", greenText("\nStack was successfully undeployed\n"));
}

Registration undeployRegistration("undeploy", [] {
  stackUndeployCmd.Use = "undeploy --stack-name=<stack> --env-name=<env>";
  stackUndeployCmd.Short = "Undeploy resources associated with a stack";
  stackUndeployCmd.Long =
      "Delete all AWS resources associated with a stack.  The Corbelix stack data structures are\nnot affected.";
  stackUndeployCmd.Example =
      "\nUndeploy a stack from the \"production\" environment, using AWS credentials from the user's \"production\"\n"
      "profile:\n\ncorbelix undeploy -n my-stack -e production --aws-profile production";
  FlagSet& f = stackUndeployCmd.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("ephemeral-id", "", "", "Unique Id to use for the ephemeral environment").SetHidden(true);
  f.Bool("use-corbelix-deployer", "", false, "Deploy ephemeral deployment using the corbelix deployer").SetHidden(true);
  addAwsAccessFlags(stackUndeployCmd);
  stackUndeployCmd.ArgumentHook = undeployArguments;
  stackUndeployCmd.RunHook = [](Command&, const Args&) { stackUndeploy(); };
  RootCmd.AddCommand(&stackUndeployCmd);
});

}  // namespace

std::string deleteAndMonitor(const aws::Session& session, aws::CloudFormation& client, const std::string& stackName,
                             bool interactive, bool force) {
  aws::DeleteStackInput del;
  del.StackName = stackName;
  auto since = aws::ServerNow();
  if (auto st = client.DeleteStack(del); !st) fatal::Fail("Failed to delete stack: %s\n", st.error().message);
  std::string status = monitorStack(session, stackName, true, since).status;

  if (status == "DELETE_FAILED") {
    auto resources = client.DescribeStackResources({stackName, "", ""});
    if (!resources) fatal::Fail("Failed to describe stack resources: %s\n", resources.error().message);
    std::vector<std::string> retained;
    for (const auto& r : resources->StackResources)
      if (r.ResourceStatus == "DELETE_FAILED") retained.push_back(r.LogicalResourceId);
    if (retained.empty()) return status;

    colorOutput("%s", yellowText("\nSome stack resources failed to delete:\n"));
    for (const auto& r : resources->StackResources) {
      if (r.ResourceStatus != "DELETE_FAILED") continue;
      std::printf("\n\tResource ID:\t%s\n\tStatus:\t\t%s\n\tReason:\t\t%s\n", r.PhysicalResourceId.c_str(),
                  r.ResourceStatus.c_str(), r.ResourceStatusReason.c_str());
    }
    bool retry = force;
    if (interactive)
      retry = utils::Confirm(platform::Ask<kConfirmRetainingRetry>(), "Retry, allowing these resources to be retained?",
                             false);
    if (!retry) return status;

    std::fputs("\n--> Retrying delete with retained resources:\n", stdout);
    del.RetainResources = retained;
    since = aws::ServerNow();
    if (auto st = client.DeleteStack(del); !st) {
      std::printf("Delete request with retain-resources failed: %s\n", st.error().message.c_str());
      fatal::Exit(1);
    }
    status = monitorStack(session, stackName, true, since).status;
  }
  printStackStatus(status);
  return status;
}

}  // namespace cmd
