// corbelix env clone: a new environment with the parameters and secrets of
// an existing one. Every secret value is read from Secrets Manager in the
// source account before anything is created.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "aws/secretsmanager.h"
#include "cmd/aws_account.h"
#include "cmd/deploy.h"
#include "cmd/env.h"
#include "cmd/aws_access_flags.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/parameters.h"
#include "corbelixApi/request.h"
#include "corbelixApi/secrets.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"

namespace cmd {

namespace {

Command envCloneCmd;

struct EnvCloneArgs {
  std::string awsAccountId;
  std::string awsRegion;
  bool interactive = true;
  std::string sourceEnvName;
  std::string targetEnvName;
} envCloneArgs;

// The description with the first "in '<source>' environment" naming the
// target instead.
std::string retargetDescription(const std::string& description) {
  std::string from = platform::Sprintf("in '%s' environment", envCloneArgs.sourceEnvName);
  std::string to = platform::Sprintf("in '%s' environment", envCloneArgs.targetEnvName);
  std::string out = description;
  if (size_t at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

void envClone() {
  EnvCloneArgs& a = envCloneArgs;
  std::string owner = corbelixApi::GetOrgID();
  if (a.awsRegion.empty() && a.interactive) a.awsRegion = promptEnvRegion();

  auto source = corbelixApi::GetEnvironment(a.sourceEnvName, owner);
  if (!source) fatal::Fail("Failed to get source environment: %s\n", source.error().message);

  std::fputs("Locating credentials...\n", stdout);
  utils::AwsCreds creds = utils::GetAWSCreds();
  std::fputs("\n--> Verifying AWS account information... \n", stdout);
  std::shared_ptr<aws::Session> awsSession = utils::CreateAWSSession(creds, source->Region);
  auto [accountId, alias] = getAWSAccountInfo(*awsSession);
  colorOutput("\tAlias:     %s\n", greenText(alias));
  colorOutput("\tAccountId: %s\n", greenText(accountId));
  colorOutput("\tRegion:    %s\n", greenText(source->Region));

  auto parameters = corbelixApi::EnvironmentsConfigGet({a.sourceEnvName, owner});
  auto secrets = corbelixApi::EnvironmentsSecretsGet({a.sourceEnvName, owner});

  std::string prefix = platform::Sprintf("/%s/", a.sourceEnvName);
  std::map<std::string, std::string> values;
  if (!secrets.Secrets.empty()) {
    std::shared_ptr<aws::SecretsManager> secretsManager = utils::getSecretsManager(*awsSession);
    for (const auto& [name, secret] : secrets.Secrets) {
      aws::GetSecretValueInput input;
      input.SecretId = prefix + name;
      auto reply = secretsManager->GetSecretValue(input);
      if (!reply) fatal::Fail("Failed to get secret value: %s\n", reply.error().message);
      // An empty text in its place would lose the value without a word.
      if (!reply->SecretString)
        fatal::Fail("Secret %s holds only a binary value, which cannot be cloned\n", input.SecretId);
      values[name] = std::move(*reply->SecretString);
    }
  }

  corbelixApi::EnvironmentsPost({a.targetEnvName, a.awsRegion, a.awsAccountId});
  corbelixApi::EnvironmentsConfigPut({a.targetEnvName, owner, parameters.Config, ""});
  for (const auto& [name, value] : values) {
    corbelixApi::EnvironmentsSecretsPost(
        {a.targetEnvName, owner, name, value, retargetDescription(secrets.Secrets[name].Description)});
  }
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status cloneArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  EnvCloneArgs& a = envCloneArgs;
  for (auto [flag, target] : {std::pair<const char*, std::string*>{"source-env-name", &a.sourceEnvName},
                              {"target-env-name", &a.targetEnvName},
                              {"aws-account-id", &a.awsAccountId}}) {
    *target = p.GetString(flag);
    if (target->empty()) return config::RequiredParameter(flag);
  }
  a.awsRegion = p.GetString("aws-region");
  a.interactive = !p.GetBool("non-interactive");
  return {};
}

Registration envCloneRegistration("env_clone", [] {
  envCloneCmd.Use = "clone";
  envCloneCmd.Short = "Duplicate an environment";
  envCloneCmd.Long = "Create a new environment from an existing environment's parameters and secrets";
  envCloneCmd.Example =
      "Clone the 'development' environment's parameters and secrets into a new environment named 'development2':\n\n"
      "  corbelix env clone --source-env-name development --target-env-name development2 --aws-profile default "
      "--aws-region us-east-1 --aws-account-id 123456789012\n\n"
      "The AWS credentials or profile given must allow reading secret values in the source environment.";
  envCloneCmd.Flags().String("source-env-name", "", "", "The source environment name");
  envCloneCmd.Flags().String("target-env-name", "", "", "The new environment name");
  envCloneCmd.Flags().String("aws-account-id", "", "", "The new environment AWS account ID");
  envCloneCmd.Flags().String("aws-region", "", "", "The new environment AWS region");
  addAwsAccessFlags(envCloneCmd);
  envCloneCmd.ArgumentHook = cloneArgs;
  envCloneCmd.RunHook = [](Command&, const Args&) { envClone(); };
  envCmd.AddCommand(&envCloneCmd);
});

}  // namespace

}  // namespace cmd
