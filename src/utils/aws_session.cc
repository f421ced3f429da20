#include "utils/aws_session.h"

#include <cstdlib>

#include "aws/profile_provider.h"
#include "aws/shared_config.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "utils/prompts.h"

namespace utils {

AwsSessionInfo SessionInfo;

AwsClients& Clients() {
  static AwsClients clients;
  return clients;
}

namespace {

template <typename Client>
std::shared_ptr<Client> slotOrNew(const std::shared_ptr<Client>& slot, const aws::Session& session) {
  return slot ? slot : std::make_shared<Client>(session);
}

constexpr platform::PromptNeed kMfaCode{"for the MFA token code of the role profile",
                                       "a profile without mfa_serial, or cached role credentials"};

// Read from the controlling terminal as the AWS CLI reads it: standard
// input may carry the command's payload, or be a pipe that never sends.
platform::Result<std::string> terminalMfaCode(const std::string&) {
  if (!config::InteractiveMode()) utils::CannotAsk(platform::Ask<kMfaCode>(), "the run is non-interactive");
  std::string code = utils::TerminalInput(platform::Ask<kMfaCode>(), "Assume Role MFA token code: ");
  while (!code.empty() && code.back() == ' ') code.pop_back();
  return code;
}

constexpr const char* profileVariables[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                            "AWS_PROFILE"};

}  // namespace

std::shared_ptr<aws::STS> getSts(const aws::Session& session) { return slotOrNew(Clients().sts, session); }
std::shared_ptr<aws::IAM> getIam(const aws::Session& session) { return slotOrNew(Clients().iam, session); }
std::shared_ptr<aws::Lambda> getLambda(const aws::Session& session) { return slotOrNew(Clients().lambda, session); }
std::shared_ptr<aws::SecretsManager> getSecretsManager(const aws::Session& session) {
  return slotOrNew(Clients().secretsManager, session);
}
std::shared_ptr<aws::CloudFormation> getCloudformation(const aws::Session& session) {
  return slotOrNew(Clients().cloudformation, session);
}
std::shared_ptr<aws::CloudWatchLogs> getCloudwatchlogs(const aws::Session& session) {
  return slotOrNew(Clients().cloudwatchLogs, session);
}
std::shared_ptr<aws::CloudWatch> getCloudwatchSvc(const aws::Session& session) {
  return slotOrNew(Clients().cloudwatch, session);
}
std::shared_ptr<aws::CodeBuild> getCodebuild(const aws::Session& session) {
  return slotOrNew(Clients().codebuild, session);
}

std::shared_ptr<aws::Session> CreateAWSSession(const AwsCreds& creds, const std::string& region) {
  if (SessionInfo.Session) return SessionInfo.Session;
  if (!creds.Profile.empty()) {
    // The session is built from the profile alone.
    std::string saved[4];
    for (int i = 0; i < 4; ++i) {
      const char* v = std::getenv(profileVariables[i]);
      saved[i] = v ? v : "";
      unsetenv(profileVariables[i]);
    }
    aws::ProfileOptions options;
    options.profile = creds.Profile;
    options.region = region;
    options.mfa = terminalMfaCode;
    options.runCommand = runCredentialProcess;
    auto session = aws::NewProfileSession(options);
    if (!session) {
      fatal::Error("Error: Failed to create session using AWS profile: %s\n", session.error().message);
      fatal::Exit(1);
    }
    for (int i = 0; i < 4; ++i)
      if (!saved[i].empty()) setenv(profileVariables[i], saved[i].c_str(), 1);
    SessionInfo.Profile = creds.Profile;
    SessionInfo.Session = std::make_shared<aws::Session>(std::move(session.value()));
    setupProfileCreds(*SessionInfo.Session, creds.Profile);
    return SessionInfo.Session;
  }
  SessionInfo.AccessKeyId = creds.AccessKeyID;
  SessionInfo.SecretAccessKey = creds.SecretAccessKey;
  if (creds.SessionToken) SessionInfo.SessionToken = *creds.SessionToken;
  if (creds.AccessKeyID.empty() || creds.SecretAccessKey.empty()) {
    fatal::Error("Error: Failed to create session using AWS credentials: %s\n",
                 std::string("EmptyStaticCreds: static credentials are empty"));
    fatal::Exit(1);
  }
  SessionInfo.Session = std::make_shared<aws::Session>(aws::NewStaticSession(
      creds.AccessKeyID, creds.SecretAccessKey, creds.SessionToken.value_or(""), region));
  return SessionInfo.Session;
}

void setupProfileCreds(const aws::Session& session, const std::string& profile) {
  std::string roleArn;
  for (const std::string& path : {awsConfigPath(), awsCredentialsPath()}) {
    auto file = aws::ReadIniFile(path);
    if (!file) continue;
    const aws::IniSection* section = file->Find(profile);
    if (!section) continue;
    if (roleArn.empty()) roleArn = section->Get("role_arn");
    if (SessionInfo.AccessKeyId.empty()) SessionInfo.AccessKeyId = section->Get("aws_access_key_id");
    if (SessionInfo.SecretAccessKey.empty()) SessionInfo.SecretAccessKey = section->Get("aws_secret_access_key");
    if (SessionInfo.SessionToken.empty()) SessionInfo.SessionToken = section->Get("aws_session_token");
  }
  if (roleArn.empty()) return;
  aws::Credentials keys;
  if (session.credentials && session.credentials->RoleArn() == roleArn) {
    // The session already stands on this role: take its keys rather than
    // assume the role again from the role itself.
    auto got = session.credentials->Retrieve();
    if (!got) {
      fatal::Error("Failed to assume role '%s': %s\n", roleArn, got.error().message);
      fatal::Exit(1);
    }
    keys = got.value();
  } else {
    aws::AssumeRoleInput in;
    in.RoleArn = roleArn;
    in.RoleSessionName = "corbelix-cli-using-mfa-role";
    auto out = getSts(session)->AssumeRole(in);
    if (!out) {
      fatal::Error("Failed to assume role '%s': %s\n", roleArn, out.error().message);
      fatal::Exit(1);
    }
    keys = out->credentials;
  }
  SessionInfo.Profile.clear();
  SessionInfo.AccessKeyId = keys.accessKeyId;
  SessionInfo.SecretAccessKey = keys.secretAccessKey;
  SessionInfo.SessionToken = keys.sessionToken;
}

}  // namespace utils
