// corbelix aws update-role: bring the role stack of the current account to
// the current role template, switching its deployer role on or off.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmd/aws.h"
#include "cmd/aws_account.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/providers.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/prompt.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

constexpr platform::PromptNeed kConfirmRoleUpdate{"to confirm the role update", "--non-interactive"};

Command updateRoleCmd;

struct AwsUpdateRoleArgs {
  std::string tags;
};
AwsUpdateRoleArgs awsUpdateRoleArgs;

const char* const kDeployerNotice =
    "\nBy enabling the corbelix-deployer role, you will grant Corbelix \u201cAdministratorAccess\u201d from the AWS "
    "account linked to Corbelix so that it can manage ephemeral stacks used for the verification pipeline. As an "
    "alternative to \"AdministratorAccess\", you can use --deployer-policy-arn to specify an IAM Policy that you "
    "manage with create, read, update and destroy permissions for stack resources in the verification pipeline.\n";

std::string taggingNonce() {
  std::mt19937_64 gen(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(platform::CurrentClock().Now().time_since_epoch()).count()));
  std::uniform_int_distribution<int64_t> draw(0, 99999998);
  return std::to_string(draw(gen));
}

// The stack's parameters with the deployer settings applied: everything
// else keeps its previous value.
std::vector<aws::CfParameter> roleParameters(const std::vector<aws::CfParameter>& current,
                                             const std::string& deployments, const std::string& policyArn) {
  std::vector<aws::CfParameter> out;
  for (const auto& p : current) {
    const std::string& key = p.ParameterKey;
    if (key == "CreateCorbelixDeployerRole" && deployments != "retain") continue;
    if (key == "DeployerPolicyName" || key == "TaggingNonce") continue;
    if (key == "DeployerPolicyArn" && (!policyArn.empty() || deployments == "disable")) continue;
    out.push_back({key, std::nullopt, true, ""});
  }
  out.push_back({"TaggingNonce", taggingNonce(), std::nullopt, ""});
  if (deployments == "enable") out.push_back({"CreateCorbelixDeployerRole", std::string("true"), std::nullopt, ""});
  // A given ARN replaces the previous one whenever the deployer role is not
  // being switched off.
  if (!policyArn.empty()) out.push_back({"DeployerPolicyArn", policyArn, std::nullopt, ""});
  return out;
}

void awsUpdateRole() {
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, "");
  auto [accountID, alias] = getAWSAccountInfo(*session);

  auto& params = config::ParamConfig();
  bool beta = params.GetBool("beta");
  std::vector<aws::CfTag> tags = parseTags(awsUpdateRoleArgs.tags);

  std::string deployments = params.GetString("deployments");
  if (!deployments.empty() && deployments != "enable" && deployments != "disable") {
    fatal::PrintError("The valid deployments settings are 'enable' and 'disable'\n");
    fatal::Exit(1);
  }
  if (deployments == "enable") {
    colorOutput("%s", boldText(kDeployerNotice));
    if (config::InteractiveMode() &&
        !utils::Confirm(platform::Ask<kConfirmRoleUpdate>(), "Proceed", true))
      fatal::Exit(1);
  }
  if (deployments.empty()) deployments = "retain";

  std::string policyArn = params.GetString("deployer-policy-arn");
  if (!policyArn.empty() && deployments == "disable") {
    fatal::PrintError("No corbelix-deployer policy may be set when the corbelix-deployer is disabled\n");
    fatal::Exit(1);
  }

  std::string region;
  for (const auto& [key, provider] : corbelixApi::GetProviders())
    if (provider.AccountID == accountID) region = provider.Region;
  if (region.empty()) fatal::Fail("AWS account %s is not linked with Corbelix\n", accountID);

  colorOutput("\tAlias:\t\t%s\n", greenText(alias));
  colorOutput("\tAccountId:\t%s\n", greenText(accountID));
  colorOutput("\tPrimaryRegion:\t%s\n", greenText(region));

  std::shared_ptr<aws::CloudFormation> cf = utils::getCloudformation(session->WithRegion(region));
  auto described = cf->DescribeStacks({kRoleStackName, ""});
  if (!described) fatal::Fail("\nFailed to get 'corbelix' stack state: %s\n", described.error().message);
  if (described->Stacks.empty()) fatal::Fail("\nFailed to get 'corbelix' stack state: %s\n", "no stack in the reply");

  aws::UpdateStackInput input;
  input.StackName = kRoleStackName;
  input.TemplateURL = s3TemplatePath(beta);
  input.Capabilities = {"CAPABILITY_NAMED_IAM"};
  input.Parameters = roleParameters(described->Stacks.front().Parameters, deployments, policyArn);
  if (!awsUpdateRoleArgs.tags.empty()) input.Tags = tags;
  auto updated = cf->UpdateStack(input);
  if (!updated) fatal::Fail("Failed to update corbelix template %s\n", updated.error().message);

  std::fputs("Updating.", stdout);
  std::fflush(stdout);
  std::string status =
      pollRoleStack(*cf, kRoleStackName, {"UPDATE_IN_PROGRESS", "UPDATE_COMPLETE_CLEANUP_IN_PROGRESS"});
  if (status != "UPDATE_COMPLETE") fatal::Fail("\nUnexpected update status: %s\n", status);
  std::fputs(" Success\n", stdout);
}

Registration updateRoleRegistration("aws_account", [] {
  updateRoleCmd.Use = "update-role";
  updateRoleCmd.Aliases = {"update-agent"};
  updateRoleCmd.Short = "Update the Corbelix Role";
  updateRoleCmd.Long =
      "Update the Corbelix Role to the current version.  The Corbelix Role\n"
      "is a stack that is provisioned into the user's AWS account; it allows monitoring\n"
      "of stacks created via Corbelix.";
  updateRoleCmd.Flags().Bool("beta", "", false, "Update to the beta version of the Corbelix Role").SetHidden(true);
  updateRoleCmd.Flags().String("deployments", "", "", "Enable/disable the Corbelix Deployer IAM Role");
  updateRoleCmd.Flags().String("deployer-policy-arn", "", "",
                               "The ARN of an IAM policy to be used to grant permission to the Corbelix Deployer role");
  updateRoleCmd.Flags().String("tags", "", "",
                               "Apply tags to Corbelix Role resources (--tags key1=value1,key2=value2)");
  addAwsAccessFlags(updateRoleCmd);
  updateRoleCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    if (!args.empty()) return platform::Status::Fail("aws update-role does not take any arguments");
    auto& p = config::ParamConfig();
    p.BindPFlags(c.Flags());
    awsUpdateRoleArgs.tags = p.GetString("tags");
    return {};
  };
  updateRoleCmd.RunHook = [](Command&, const Args&) { awsUpdateRole(); };
  awsCmd.AddCommand(&updateRoleCmd);
});

}  // namespace

}  // namespace cmd
