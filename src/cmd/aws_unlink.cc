// corbelix aws unlink: remove the role stack from the current AWS account.
// The provider record at the service stays as it is.
#include <cstdio>
#include <memory>
#include <string>

#include "cmd/aws.h"
#include "cmd/aws_account.h"
#include "cmd/deploy.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "cmd/undeploy.h"
#include "config/params.h"
#include "corbelixApi/providers.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/prompt.h"
#include "utils/prompts.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace cmd {

namespace {

constexpr platform::PromptNeed kConfirmUnlink{"whether to unlink Corbelix from the AWS account", "--non-interactive"};

Command unlinkCmd;

struct AwsUnlinkAccountArgs {
  bool interactive = true;
};
AwsUnlinkAccountArgs awsUnlinkAccountArgs;

void awsUnlinkAccount() {
  corbelixApi::CheckCLIVersion();
  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> awsSession = utils::CreateAWSSession(creds, "");
  auto [accountID, alias] = getAWSAccountInfo(*awsSession);
  colorOutput("\tAlias:\t\t%s\n", greenText(alias));
  colorOutput("\tAccountId:\t%s\n", greenText(accountID));

  auto providers = corbelixApi::GetProviders();
  auto it = providers.find(accountID);
  if (it == providers.end()) {
    std::fputs("This AWS account is not set up in Corbelix.\n", stdout);
    return;
  }
  colorOutput("\tPrimaryRegion:\t%s\n", greenText(it->second.Region));
  awsSession = std::make_shared<aws::Session>(awsSession->WithRegion(it->second.Region));

  std::fputs("\nExecuting this command will:\n", stdout);
  std::fputs("\t- Unlink the Corbelix Role from AWS CloudFormation\n", stdout);
  std::fputs("\t- Leave all customer-generated data and stacks in this AWS account\n", stdout);
  if (awsUnlinkAccountArgs.interactive &&
      !utils::Confirm(platform::Ask<kConfirmUnlink>(), "Really unlink Corbelix from this AWS account?", false))
    return;

  std::shared_ptr<aws::CloudFormation> cf = utils::getCloudformation(*awsSession);
  std::fputs("--> Deleting Corbelix Role from CloudFormation\n", stdout);
  std::string status = deleteAndMonitor(*awsSession, *cf, kRoleStackName, false, true);
  if (status != "DELETE_COMPLETE") fatal::Exit(1);
  colorOutput("%s", greenText("\nCorbelix Role removed successfully\n"));
}

Registration unlinkRegistration("aws_account_unlink", [] {
  unlinkCmd.Use = "unlink";
  unlinkCmd.Short = "Dissociate Corbelix from an AWS account";
  unlinkCmd.Long =
      "Dissociate Corbelix from an AWS account.  The Corbelix Role is removed from CloudFormation in\n"
      "the AWS account.";
  addAwsAccessFlags(unlinkCmd);
  unlinkCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    if (!args.empty()) return platform::Status::Fail("AWS unlink does not take any arguments");
    auto& p = config::ParamConfig();
    p.BindPFlags(c.Flags());
    awsUnlinkAccountArgs.interactive = !p.GetBool("non-interactive");
    return {};
  };
  unlinkCmd.RunHook = [](Command&, const Args&) { awsUnlinkAccount(); };
  awsCmd.AddCommand(&unlinkCmd);
});

}  // namespace

}  // namespace cmd
