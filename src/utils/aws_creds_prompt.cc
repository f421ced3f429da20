#include "utils/aws_creds.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "aws/chain_provider.h"
#include "aws/container_provider.h"
#include "aws/environment_provider.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "platform/prompt.h"
#include "platform/endpoints.h"
#include "fatal/printers.h"
#include "utils/prompts.h"

namespace utils {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string projectOption(const char* name) { return config::ParamConfig().GetString(name); }

constexpr platform::PromptNeed kUseEnvironmentKeys{"whether to use the AWS credentials in the environment",
                                                   "--non-interactive to use them"};
constexpr platform::PromptNeed kAccessKeys{"for the AWS access keys",
                                           "--access-key-id and --secret-access-key, or --aws-profile"};
// Only offered after the keys were typed in.
constexpr platform::PromptNeed kSessionToken{"for an AWS session token", "--session-token", &kAccessKeys};
constexpr platform::PromptNeed kAwsProfile{"for the AWS profile", "--aws-profile or AWS_PROFILE"};

// The key ID and the secret key, both required, asked one after the other.
std::pair<std::string, std::string> promptKeyPair(const std::string& idQuestion, const std::string& secretQuestion) {
  std::string id = utils::Input(platform::Ask<kAccessKeys>(), idQuestion, "", platform::Required);
  std::string secret = utils::Password(platform::Ask<kAccessKeys>(), secretQuestion, platform::Required);
  return {id, secret};
}

// The environment's keys; on a terminal the user is asked whether to take
// them, and a no gives way to the next step of the chain.
class ConfirmedEnvironmentProvider : public aws::CredentialsProvider {
 public:
  platform::Result<aws::Credentials> Retrieve() override {
    auto keys = aws::NewEnvironmentProvider("")->Retrieve();
    if (!keys) {
      std::fputs("    No AWS credentials found in environment variables\n", stdout);
      return keys;
    }
    if (!config::InteractiveMode()) return keys;
    fatal::ColorOutput(fatal::GreenText.Wrap("    Detected AWS credentials in environment variables\n"));
    if (utils::Confirm(platform::Ask<kUseEnvironmentKeys>(),
                       "Do you want to use the AWS credentials from your environment?", false))
      return keys;
    return platform::Error{"NoCredentials: the environment's keys were declined", aws::NoCredentials};
  }
};

}  // namespace

AwsCreds GetAWSCreds() {
  std::string accessKeyId = projectOption("access-key-id");
  std::string secretAccessKey = projectOption("secret-access-key");
  std::string region = projectOption("aws-region");
  std::string profile = projectOption("aws-profile");
  std::string sessionToken = projectOption("session-token");
  if (region.empty()) region = env("AWS_REGION");
  if (accessKeyId.empty() != secretAccessKey.empty()) {
    std::fputs("Error: --access-key-id and --secret-access-key must both be provided if either is provided\n", stderr);
    fatal::Exit(1);
  }
  if (!accessKeyId.empty()) {
    AwsCreds c;
    c.Region = region;
    c.AccessKeyID = accessKeyId;
    c.SecretAccessKey = secretAccessKey;
    if (!sessionToken.empty()) c.SessionToken = sessionToken;
    return c;
  }
  if (profile.empty()) profile = env("AWS_PROFILE");
  if (!profile.empty()) {
    AwsCreds c;
    c.Region = region;
    c.Profile = profile;
    return c;
  }
  return promptCreds();
}

AwsCreds promptCreds() {
  auto environment = std::make_shared<ConfirmedEnvironmentProvider>();
  std::vector<aws::ProviderPtr> steps{environment};
  if (std::string uri = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !uri.empty())
    steps.push_back(aws::NewContainerEndpointProvider(uri));
  aws::ChainProvider chain(std::move(steps));
  auto found = chain.Retrieve();
  if (found) return chain.Answered() == environment ? environmentCreds(*found) : containerCreds(*found);
  if (found.error().code != aws::NoCredentials) {
    fatal::Error("%s\n", found.error().message);
    fatal::Exit(1);
  }
  if (!config::InteractiveMode()) {
    fatal::Error("Unable to run in non-interactive mode without AWS credentials\n");
    fatal::Exit(1);
  }
  if (auto profile = promptAwsProfile()) {
    AwsCreds c;
    c.Profile = *profile;
    return c;
  }
  fatal::ColorOutput(fatal::YellowText.Wrap(
                  "\nNo AWS credentials or profiles were detected.\n\nYou can find more information about how to "
                  "access your AWS IAM credentials and\nconfigure them for AWS access at %s.\n"),
              platform::DocsUrl());
  std::fputs("Prompting for AWS credentials:\n", stdout);
  auto [id, secret] = promptKeyPair("Enter your AWS Access Key ID:", "Enter your AWS Secret Access Key:");
  AwsCreds c;
  c.AccessKeyID = id;
  c.SecretAccessKey = secret;
  c.SessionToken = promptForSessionToken();
  return c;
}

std::optional<std::string> promptForSessionToken() {
  if (!utils::Confirm(platform::Ask<kSessionToken>(), "Do you have an AWS Session Token?", false)) return std::nullopt;
  return utils::Input(platform::Ask<kSessionToken>(), "Enter AWS Session Token:", "", platform::Required);
}

std::optional<std::string> promptAwsProfile() {
  std::vector<std::string> names = listAwsProfiles();
  if (names.empty()) return std::nullopt;
  const std::string none = "None of these profiles";
  names.push_back(none);
  std::string answer = utils::Select(platform::Ask<kAwsProfile>(), "Which AWS profile should be used:", names);
  if (answer == none) return std::nullopt;
  return answer;
}

}  // namespace utils
