// corbelix login: SRP sign-in at the identity user pool, then a new API key
// stored in the credentials file.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "aws/cognito_idp.h"
#include "aws/encoding.h"
#include "aws/endpoints.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "config/credentials.h"
#include "config/params.h"
#include "corbelixApi/apikeys.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/prompt.h"
#include "platform/utf8.h"
#include "quenlo/quenlo.h"
#include "srp/srp.h"
#include "utils/aws_session.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

Command loginCmd;

// Refused credentials end the run with status 2, other failures with 1.
[[noreturn]] void credentialsRefused() {
  fatal::Error("Username / password were not valid\n");
  fatal::Exit(2);
}

constexpr platform::PromptNeed kLoginEmail{
    "for the Corbelix login email address", "--email, or set CORBELIX_KEY and CORBELIX_SECRET instead of signing in"};
constexpr platform::PromptNeed kLoginPassword{
    "for the Corbelix password", "--password, or set CORBELIX_KEY and CORBELIX_SECRET instead of signing in"};
constexpr platform::PromptNeed kOverwriteCredentials{"whether to overwrite the stored credentials",
                                                     "--non-interactive"};

std::pair<std::string, std::string> getUserCreds(Command& c) {
  std::string email = c.Flags().GetString("email");
  std::string password = c.Flags().GetString("password");
  if (email.empty())
    email = utils::Input(platform::Ask<kLoginEmail>(), "Corbelix login email address:");
  if (password.empty())
    password = utils::Password(platform::Ask<kLoginPassword>(), "Corbelix password:");
  return {email, password};
}

bool nonInteractive() {
  if (config::ParamConfig().GetBool("non-interactive")) return true;
  Flag* f = RootCmd.PersistentFlags().Lookup("non-interactive");
  return f && f->HasChanged() && f->GetBool();
}

void checkExistingConfig() {
  config::Config c = config::Get();
  if (c.Corbelix.Key.empty() || c.Corbelix.Secret.empty()) return;
  if (nonInteractive()) return;
  bool overwrite = utils::Confirm(
      platform::Ask<kOverwriteCredentials>(),
      platform::Sprintf("You already have Corbelix account credentials stored in %s. Do you want to overwrite them?",
                        config::Path()),
      false);
  if (!overwrite) fatal::Exit(0);
}

bool isHex(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// "Tue Mar 9 08:05:03 UTC 2021"
std::string timestamp(std::chrono::system_clock::time_point now) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return platform::Sprintf("%s %s %d %s UTC %d", days[tm.tm_wday], months[tm.tm_mon], tm.tm_mday, clock,
                           tm.tm_year + 1900);
}

const std::string& challengeParameter(const aws::InitiateAuthOutput& reply, const char* name) {
  auto it = reply.ChallengeParameters.find(name);
  if (it == reply.ChallengeParameters.end()) fatal::Fail("Invalid authentication challenge: missing %s\n", name);
  return it->second;
}

std::string authenticate(const std::string& email, const std::string& password) {
  std::string poolID = quenlo::GetString("userPoolID");
  size_t sep = poolID.find('_');
  if (sep == std::string::npos || poolID.find('_', sep + 1) != std::string::npos)
    fatal::Fail("Invalid pool ID '%s'\n", poolID);
  std::string region = poolID.substr(0, sep);
  std::string poolName = poolID.substr(sep + 1);

  std::string username = platform::LowerUtf8(email);

  srp::Client client;
  if (platform::Status st = client.init(3072); !st.ok())
    fatal::Fail("Error creating authentication SRP client: %s\n", st.error().message);

  std::shared_ptr<aws::CognitoIdentityProvider> cognito = utils::Clients().cognito;
  if (!cognito) {
    auto endpoint = aws::ResolveEndpoint(aws::CognitoIdentityProviderService(), region);
    if (!endpoint) fatal::Fail("Error creating AWS Cognito client: %s\n", endpoint.error().message);
    aws::Session session;
    session.region = region;
    cognito = std::make_shared<aws::CognitoIdentityProvider>(session);
  }

  std::string clientID = quenlo::GetString("userPoolClientID");
  auto initiated = cognito->InitiateAuth(
      {"USER_SRP_AUTH", clientID, {{"USERNAME", username}, {"SRP_A", srp::Hex(client.A())}}});
  if (!initiated) {
    if (initiated.error().code == "UserNotFoundException") credentialsRefused();
    fatal::Fail("Error initiating Corbelix authentication: %s\n", initiated.error().message);
  }
  if (initiated->ChallengeName != "PASSWORD_VERIFIER")
    fatal::Fail("Invalid authentication challenge '%s'\n", initiated->ChallengeName);

  const std::string& challengeUser = challengeParameter(*initiated, "USERNAME");
  const std::string& srpB = challengeParameter(*initiated, "SRP_B");
  std::string saltHex = challengeParameter(*initiated, "SALT");
  const std::string& secretBlock = challengeParameter(*initiated, "SECRET_BLOCK");

  if (!isHex(srpB)) fatal::Fail("Failed to decode SRP_B value during authentication");
  srp::BigInt B = srp::BigIntFromHex(srpB);
  if (saltHex.size() % 2 == 1) saltHex = "0" + saltHex;
  if (!isHex(saltHex)) fatal::Fail("Failed to decode salt value during authentication");
  srp::Bytes salt = srp::BytesFromHex(saltHex);

  auto key = client.HKDF(salt, B.get(), poolName + challengeUser + ":" + password);
  if (!key) fatal::Fail("Failed to generate authentication mutual authenticator: %s\n", key.error().message);

  std::string stamp = timestamp(platform::CurrentClock().Now());
  std::optional<std::string> block = platform::Base64Decode(secretBlock);
  if (!block) fatal::Fail("Failed to decode authentication challenge secret block '%s'\n", secretBlock);

  std::string message = poolName + challengeUser + *block + stamp;
  std::string rawKey(key->begin(), key->end());
  std::string signature = platform::Base64Encode(aws::HmacSha256(rawKey, message));
  std::fill(rawKey.begin(), rawKey.end(), '\0');

  if (initiated->Session.empty()) fatal::Fail("Invalid authentication challenge: missing Session\n");
  auto responded = cognito->RespondToAuthChallenge({"PASSWORD_VERIFIER",
                                                    clientID,
                                                    initiated->Session,
                                                    {{"USERNAME", challengeUser},
                                                     {"PASSWORD_CLAIM_SECRET_BLOCK", secretBlock},
                                                     {"TIMESTAMP", stamp},
                                                     {"PASSWORD_CLAIM_SIGNATURE", signature}}});
  if (!responded) fatal::Fail("Failed to respond to auth challenge: %s\n", responded.error().message);
  if (!responded->AuthenticationResult) credentialsRefused();
  if (responded->AuthenticationResult->AccessToken.empty())
    fatal::Fail("Invalid authentication result: no access token\n");
  return responded->AuthenticationResult->AccessToken;
}

std::pair<std::string, std::string> getAPIKey(const std::string& email, const std::string& password) {
  std::string token = authenticate(email, password);
  char host[HOST_NAME_MAX + 1] = {0};
  std::string description;
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
    description = platform::Sprintf("%s on %s", email, std::string(host));
  } else {
    std::fputs("WARNING: Failed to retrieve hostname, leaving it off API key description", stderr);
    description = email;
  }
  return corbelixApi::CreateAPIKey(description, token);
}

void saveAPIKey(const std::string& keyID, const std::string& secret) {
  config::Config c = config::Get();
  c.Corbelix.Key = keyID;
  c.Corbelix.Secret = secret;
  config::Save(c);
}

void login(const std::string& email, const std::string& password) {
  corbelixApi::CheckCLIVersion();
  checkExistingConfig();
  auto [keyID, secret] = getAPIKey(email, password);
  saveAPIKey(keyID, secret);
  std::fputs("\nSuccessfully logged in and created a new API key for this machine.\n", stdout);
}

Registration loginRegistration("login", [] {
  loginCmd.Use = "login";
  loginCmd.Short = "Log in to Corbelix";
  loginCmd.Long = "Log in to Corbelix. An API key will be generated and saved in the local\nCorbelix configuration file.";
  loginCmd.Flags().String("email", "", "", "Corbelix login email");
  loginCmd.Flags().String("password", "", "", "Corbelix password");
  loginCmd.RunHook = [](Command& c, const Args&) {
    auto [email, password] = getUserCreds(c);
    login(email, password);
  };
  (void)quenlo::BindEnv("userPoolID", "CORBELIX_USER_POOL_ID");
  (void)quenlo::BindEnv("userPoolClientID", "CORBELIX_USER_POOL_CLIENT_ID");
  quenlo::SetDefault("userPoolID", "us-west-2_Hb7LtWzmE");
  quenlo::SetDefault("userPoolClientID", "k3pw8ze07rnq2vbydx4s6hfta1");
  RootCmd.AddCommand(&loginCmd);
});

}  // namespace

}  // namespace cmd
