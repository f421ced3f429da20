// corbelix aws setup (and the deprecated setup-provider): link the AWS
// account of the current credentials and install the role stack into it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aws/endpoints.h"
#include "aws/s3.h"
#include "aws/stack_poll.h"
#include "cmd/aws.h"
#include "cmd/aws_account.h"
#include "cmd/root.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/providers.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/endpoints.h"
#include "platform/prompt.h"
#include "quenlo/quenlo.h"
#include "utils/aws_creds.h"
#include "utils/aws_regions.h"
#include "utils/aws_session.h"
#include "utils/prompts.h"

namespace cmd {

Command awsCmd;
AwsSetupArgs awsSetupArgs;

namespace {

Command awsSetupCmd;
Command setupProviderCmd;

// Between polls of the role stack.
constexpr std::chrono::seconds kPollInterval{3};

bool confirmRegion(const std::string& region, const std::vector<std::string>& regions) {
  for (const auto& r : regions)
    if (r == region) return true;
  return false;
}

constexpr platform::PromptNeed kRoleRegion{"for the region in which to install Corbelix", "--region"};
constexpr platform::PromptNeed kConfirmRoleInstall{"to confirm the role install", "--non-interactive"};

std::string getRegion() {
  std::string region = config::ParamConfig().GetString("aws-region");
  if (region.empty()) {
    if (!config::InteractiveMode()) fatal::Fail("%s\n", config::RequiredParameter("aws-region").message);
    region = utils::Select(platform::Ask<kRoleRegion>(), "Select a region in which to install Corbelix:",
                           utils::AwsRoleRegions, "us-west-2");
  }
  if (!confirmRegion(region, utils::AwsRoleRegions)) fatal::Fail("Error: Invalid region %s\n", region);
  return region;
}

aws::Session confirmCreds(utils::AwsCreds& creds, const aws::Session& session) {
  auto [accountID, alias] = getAWSAccountInfo(session);
  colorOutput("%s", boldText(greenText("AWS account details:\n")));
  colorOutput("%s", boldText(greenText(platform::Sprintf("+ Account ID: %s\n", accountID))));
  if (!creds.AccessKeyID.empty())
    colorOutput("%s", boldText(greenText(platform::Sprintf("+ AWS Access Key ID: %s\n", creds.AccessKeyID))));
  creds.Region = getRegion();
  if (!alias.empty())
    colorOutput("%s", boldText(greenText(platform::Sprintf("+ Account Alias Name: %s\n", alias))));
  if (config::InteractiveMode()) {
    colorOutput("%s", boldText("\nProceed with Corbelix Role install?\n"));
    if (!utils::Confirm(platform::Ask<kConfirmRoleInstall>(), "Confirm", true))
      fatal::Exit(1);
  }
  return session.WithRegion(creds.Region);
}

corbelixApi::Provider createProvider(const utils::AwsCreds& creds, const std::string& accountID) {
  std::fputs("\nInitiating Install... ", stdout);
  auto [provider, existed] = corbelixApi::CreateProvider("aws", accountID, creds.Region);
  (void)existed;
  std::fputs(" Done\n", stdout);
  return provider;
}

// Shows why the installation failed and ends the process. Nothing is sent
// anywhere: the events are printed for the user to pass on.
[[noreturn]] void handleProvisionError(aws::CloudFormation& cf, const std::string& stackID,
                                       const std::string& status) {
  (void)status;
  std::string support = platform::SupportContact();
  auto events = cf.DescribeStackEvents({stackID, ""});
  if (!events)
    fatal::Fail("\nFailed to provision stack. Please contact %s for assistance. (Stack ID: %s)\n", support, stackID);
  const aws::StackEvent* failed = nullptr;
  for (const auto& e : events->StackEvents) {
    if (e.ResourceStatus != "CREATE_IN_PROGRESS" && e.ResourceStatus != "CREATE_COMPLETE") {
      failed = &e;
      break;
    }
  }
  if (!failed)
    fatal::Fail("\nFailed to provision stack. Please contact %s for assistance. (Stack ID: %s)\n", support, stackID);
  std::string report = platform::Sprintf("Failed to provision stack (Stack ID: %s).\nStatus: %s\nReason: %s\n", stackID,
                                         failed->ResourceStatus, failed->ResourceStatusReason);
  colorError("%s", boldText(redText(report)));
  fatal::Error("%s\n", aws::Prettify(*events));
  std::printf("Please contact %s for assistance\n", support.c_str());
  fatal::Exit(1);
}

void provision(const std::string& externalID, const aws::Session& session, std::vector<aws::CfTag> tags) {
  if (quenlo::GetString("env") == "dev") {
    std::string devEnv = quenlo::GetString("corbelixDevEnv");
    if (!devEnv.empty()) {
      colorOutput("%s", yellowText(platform::Sprintf("Using env = %s\n", devEnv)));
    } else {
      colorOutput("%s", yellowText("Warning - _CORBELIX_ENV is set to dev - will not be able to fetch correct template\n"));
      colorOutput("%s", yellowText("You probably want to Set CORBELIX_DEV_ENV=<name>\n"));
    }
  }
  std::shared_ptr<aws::CloudFormation> cf = utils::getCloudformation(session);

  aws::CreateStackInput input;
  input.StackName = kRoleStackName;
  input.Tags = std::move(tags);
  input.TemplateURL = s3TemplatePath(false);
  input.Parameters.push_back({"CorbelixExternalId", externalID, std::nullopt, ""});
  input.Capabilities = {"CAPABILITY_NAMED_IAM"};
  input.OnFailure = "DELETE";

  std::fputs("Corbelix Role install takes a few minutes.\n", stdout);
  std::fputs("Installing...", stdout);
  std::fflush(stdout);
  auto created = cf->CreateStack(input);
  if (!created) fatal::Fail("\nFailed to create 'corbelix' CloudFormation stack: %s\n", created.error().message);

  std::string status = pollRoleStack(*cf, created->StackId, {"CREATE_IN_PROGRESS"});
  if (status != "CREATE_COMPLETE") handleProvisionError(*cf, created->StackId, status);
  std::fputs(" Success\n", stdout);
}

// Steps up to the installed role stack; false when the account was linked
// and ready already.
bool checkProvider(std::string& accountID, std::string& profile) {
  // A malformed tag list is refused before anything is registered.
  std::vector<aws::CfTag> tags = parseTags(awsSetupArgs.tags);
  std::map<std::string, corbelixApi::Provider> providers = corbelixApi::GetProviders();

  std::fputs(
      "This command performs the steps to link an AWS account to Corbelix.\n"
      "You can link multiple AWS accounts with Corbelix.\n\n",
      stdout);
  colorOutput("%s", yellowText("Your AWS credentials are never transmitted to Corbelix.\n\n"
                               "Installing the Corbelix Role with Administrator Access does\n"
                               "not grant Corbelix Administrator Access.\n",
                               platform::DocsUrl(), "\n\n"));

  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  profile = creds.Profile;

  std::fputs("Fetching AWS account details...\n", stdout);
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, "");
  accountID = getAWSAccountInfo(*session).first;
  std::fputs(" Success.\n\n", stdout);

  aws::Session regional = confirmCreds(creds, *session);

  std::string externalID;
  auto it = providers.find(accountID);
  if (it != providers.end()) {
    if (it->second.Status == "AVAILABLE") {
      fatal::ColorPrintln(greenText, "Your account is already provisioned and ready for use.");
      return false;
    }
    externalID = it->second.ExternalID;
  } else {
    externalID = createProvider(creds, accountID).ExternalID;
  }
  provision(externalID, regional, std::move(tags));
  return true;
}

void bindSetupFlags(Command& c) { config::ParamConfig().BindPFlags(c.Flags()); }

Registration awsRegistration("aws_account", [] {
  setupProviderCmd.Use = "setup-provider";
  setupProviderCmd.Short = "Set up provider";
  setupProviderCmd.Long = "Set up provider";
  setupProviderCmd.Deprecated = "Use `aws setup` instead.";
  setupProviderCmd.Flags().String("region", "", "", "Default AWS region for assets and deployments");
  addAwsAccessFlags(setupProviderCmd);
  // The region flag is read as aws-region, as aws setup reads it.
  setupProviderCmd.ArgumentHook = [](Command& c, const Args&) -> platform::Status {
    auto& p = config::ParamConfig();
    bindSetupFlags(c);
    c.Flags().VisitAll([&](std::shared_ptr<quenlo::FlagValue> f) {
      if (f->Name() == "region") (void)p.BindFlagValue("aws-region", f);
    });
    return {};
  };
  setupProviderCmd.RunHook = [](Command&, const Args&) { (void)awsSetup(); };
  RootCmd.AddCommand(&setupProviderCmd);

  awsCmd.Use = "aws";
  awsCmd.Short = "Manage AWS providers";
  awsCmd.Long = "Manage AWS providers";
  RootCmd.AddCommand(&awsCmd);

  awsSetupCmd.Use = "setup";
  awsSetupCmd.Short = "Link an AWS account to Corbelix.";
  awsSetupCmd.Long =
      "This command performs the steps to link an AWS account to Corbelix.\n"
      " You can link multiple AWS accounts with Corbelix.\n";
  awsSetupCmd.Flags().String("aws-region", "", "", "AWS region");
  awsSetupCmd.Flags().String("tags", "", "",
                             "Apply tags to Corbelix Role resources (--tags key1=value1,key2=value2)");
  addAwsAccessFlags(awsSetupCmd);
  awsSetupCmd.Flags().SetNormalizeFunc([](const std::string& name) {
    return name == "region" ? std::string("aws-region") : name;
  });
  awsSetupCmd.ArgumentHook = [](Command& c, const Args&) -> platform::Status {
    bindSetupFlags(c);
    awsSetupArgs.tags = config::ParamConfig().GetString("tags");
    return {};
  };
  awsSetupCmd.RunHook = [](Command&, const Args&) { (void)awsSetup(); };
  awsCmd.AddCommand(&awsSetupCmd);
});

}  // namespace

std::pair<std::string, std::string> awsSetup() {
  std::string accountID, profile;
  if (!checkProvider(accountID, profile)) return {accountID, profile};
  fatal::ColorPrintln(greenText, "Corbelix Role install was successful");
  fatal::ColorPrintln(greenText, platform::Sprintf("Visit %s for next steps", platform::DocsUrl()));
  return {accountID, profile};
}

std::string s3TemplatePath(bool useBetaRole) {
  const char* env = std::getenv("_CORBELIX_ENV");
  std::string deployment = env && *env ? env : "prod";
  std::string region = deployment == "prod2" || deployment == "stg3" ? "us-east-1" : "us-west-2";
  std::string key = "templates/corbelix.template";
  if (useBetaRole) {
    colorOutput("%s", yellowText("\nUpdating to beta version of the Corbelix Role...\n"));
    key = "templates/corbelix-beta.template";
  }
  auto endpoint = aws::ResolveEndpoint(aws::S3Service(), region);
  std::string origin = endpoint ? endpoint->url : "https://s3." + region + ".amazonaws.com";
  return origin + "/" + deployment + "-corbelix/" + key;
}

std::string pollRoleStack(aws::CloudFormation& cf, const std::string& stack, const std::vector<std::string>& going) {
  auto isGoing = [&](const std::string& status) {
    return std::find(going.begin(), going.end(), status) != going.end();
  };
  aws::StackPollPolicy policy;
  policy.interval = kPollInterval;
  policy.isFinal = [&](const std::string& status) { return !isGoing(status); };
  policy.onStack = [&](const aws::Stack& s, int) {
    if (!isGoing(s.StackStatus)) return;
    std::fputs(".", stdout);
    std::fflush(stdout);
  };
  aws::StackPollResult polled = aws::PollStack(cf, stack, policy);
  if (polled.error) fatal::Fail("\nFailed to get 'corbelix' stack state: %s\n", polled.error->message);
  return polled.stack->StackStatus;
}

std::vector<aws::CfTag> parseTags(const std::string& text) {
  std::vector<aws::CfTag> tags;
  if (text.empty()) return tags;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) fatal::Fail("Expected tags as '--tags key1=value1,key2=value2'\n");
    tags.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return tags;
}

}  // namespace cmd
