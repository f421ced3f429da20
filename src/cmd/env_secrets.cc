// corbelix env secrets: list, create, set and delete an environment's
// secrets through the service. Values are never printed.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/env.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/secrets.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/prompt.h"
#include "utils/prompts.h"

namespace cmd {

namespace {

Command secretsCmd, secretsCreateCmd, secretsDeleteCmd, secretsListCmd, secretsSetCmd;

struct SecretsListArgs {
  std::string name;
} secretsListArgs;
struct SecretsCreateArgs {
  std::string name, secretName, secretValue, description;
} secretsCreateArgs;
struct SecretsSetArgs {
  std::string name, secretName, secretValue, description;
  bool descriptionPresent = false;
} secretsSetArgs;
struct SecretsDeleteArgs {
  std::string name, secretName;
  bool interactive = true;
} secretsDeleteArgs;

const char* const kNoPositional = "No positional arguments are accepted.";

// Binds the flags, then reads each required flag in order; the first empty
// one is the error.
platform::Status bindRequired(Command& c, const Args& args,
                              std::initializer_list<std::pair<const char*, std::string*>> required) {
  if (!args.empty()) return platform::Status::Fail(kNoPositional);
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  for (auto [flag, target] : required) {
    *target = p.GetString(flag);
    if (target->empty()) return config::RequiredParameter(flag);
  }
  return {};
}

void secretsList() {
  std::string owner = corbelixApi::GetOrgID();
  auto result = corbelixApi::EnvironmentsSecretsGet({secretsListArgs.name, owner});
  if (result.Secrets.empty()) {
    std::fputs("No secrets in environment.\n", stdout);
    return;
  }
  // std::map keeps the names in byte order.
  int width = 0;
  for (const auto& [name, secret] : result.Secrets) width = std::max(width, static_cast<int>(name.size()));
  for (const auto& [name, secret] : result.Secrets) {
    std::string line = platform::Sprintf("%-*s\t%s\n", width, name, secret.Description);
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

void secretsCreate() {
  const SecretsCreateArgs& a = secretsCreateArgs;
  std::string owner = corbelixApi::GetOrgID();
  corbelixApi::EnvironmentsSecretsPost({a.name, owner, a.secretName, a.secretValue, a.description});
  fatal::ColorPrintln(greenText, "Success.");
}

void secretsSet() {
  const SecretsSetArgs& a = secretsSetArgs;
  std::string owner = corbelixApi::GetOrgID();
  corbelixApi::EnvironmentsSecretsPutParams params;
  params.Name = a.name;
  params.Owner = owner;
  params.Secret = a.secretName;
  params.Value = a.secretValue;
  params.Description = a.description;
  params.DescriptionPresent = a.descriptionPresent;
  corbelixApi::EnvironmentsSecretsPut(params);
  fatal::ColorPrintln(greenText, "Success.");
}

constexpr platform::PromptNeed kConfirmSecretDelete{"whether to delete the secret", "--non-interactive"};

void secretsDelete() {
  if (secretsDeleteArgs.interactive &&
      !utils::Confirm(platform::Ask<kConfirmSecretDelete>(), "Really delete this secret from the AWS Secrets Manager?",
                      false))
    fatal::Exit(0);
  std::string owner = corbelixApi::GetOrgID();
  corbelixApi::EnvironmentsSecretsDelete({secretsDeleteArgs.name, owner, secretsDeleteArgs.secretName});
  fatal::ColorPrintln(greenText, "Success.");
}

Registration secretsRegistration("env_secrets", [] {
  secretsCmd.Use = "secrets";
  secretsCmd.Short = "Manipulate environments secrets";
  secretsCmd.Long = "Manipulate the sets of secrets that are associated with Corbelix environments";
  envCmd.AddCommand(&secretsCmd);

  secretsCreateCmd.Use = "create";
  secretsCreateCmd.Short = "Create a new secret";
  secretsCreateCmd.Long = "Create a new secret/value pair in the set of secrets associated with a Corbelix environment";
  secretsCreateCmd.Example =
      "Create a new secret associated with your production environment. Functions and Docker services deployed in\n"
      "the environment can use the SECRETS_NAMESPACE environment variable plus the secret name to get the value of\n"
      "the secret in that environment:\n\n"
      "  corbelix env secrets create -e production --secret-name dbPassword --secret-value 'Example-Passw0rd'";
  secretsCreateCmd.Flags().String("env-name", "e", "", "The environment name");
  secretsCreateCmd.Flags().String("secret-name", "", "", "The name of the secret");
  secretsCreateCmd.Flags().String("secret-value", "", "", "The value of the secret");
  secretsCreateCmd.Flags().String("secret-description", "", "", "A description of the secret");
  secretsCreateCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    SecretsCreateArgs& a = secretsCreateArgs;
    platform::Status st = bindRequired(
        c, args, {{"env-name", &a.name}, {"secret-name", &a.secretName}, {"secret-value", &a.secretValue}});
    if (!st.ok()) return st;
    a.description = config::ParamConfig().GetString("secret-description");
    return {};
  };
  secretsCreateCmd.RunHook = [](Command&, const Args&) { secretsCreate(); };
  secretsCmd.AddCommand(&secretsCreateCmd);

  secretsDeleteCmd.Use = "delete";
  secretsDeleteCmd.Short = "Delete a secret";
  secretsDeleteCmd.Long =
      "Delete the secret name and value from the set of secrets associated with a Corbelix environment";
  secretsDeleteCmd.Flags().String("env-name", "e", "", "The environment name");
  secretsDeleteCmd.Flags().String("secret-name", "", "", "The name of the secret");
  secretsDeleteCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    SecretsDeleteArgs& a = secretsDeleteArgs;
    platform::Status st = bindRequired(c, args, {{"env-name", &a.name}, {"secret-name", &a.secretName}});
    if (!st.ok()) return st;
    a.interactive = !config::ParamConfig().GetBool("non-interactive");
    return {};
  };
  secretsDeleteCmd.RunHook = [](Command&, const Args&) { secretsDelete(); };
  secretsCmd.AddCommand(&secretsDeleteCmd);

  secretsListCmd.Use = "list";
  secretsListCmd.Short = "List secrets";
  secretsListCmd.Long = "List the secrets associated with a Corbelix environment";
  secretsListCmd.Flags().String("env-name", "e", "", "The environment name");
  secretsListCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    return bindRequired(c, args, {{"env-name", &secretsListArgs.name}});
  };
  secretsListCmd.RunHook = [](Command&, const Args&) { secretsList(); };
  secretsCmd.AddCommand(&secretsListCmd);

  secretsSetCmd.Use = "set";
  secretsSetCmd.Short = "Set the value for a secret";
  secretsSetCmd.Long = "Set the value for an existing secret associated with a Corbelix environment";
  secretsSetCmd.Flags().String("env-name", "e", "", "The environment name");
  secretsSetCmd.Flags().String("secret-name", "", "", "The name of the secret");
  secretsSetCmd.Flags().String("secret-value", "", "", "The value of the secret");
  secretsSetCmd.Flags().String("secret-description", "", "", "A description of the secret");
  secretsSetCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
    SecretsSetArgs& a = secretsSetArgs;
    platform::Status st = bindRequired(
        c, args, {{"env-name", &a.name}, {"secret-name", &a.secretName}, {"secret-value", &a.secretValue}});
    if (!st.ok()) return st;
    a.description = config::ParamConfig().GetString("secret-description");
    a.descriptionPresent = c.Flags().Changed("secret-description");
    return {};
  };
  secretsSetCmd.RunHook = [](Command&, const Args&) { secretsSet(); };
  secretsCmd.AddCommand(&secretsSetCmd);
});

}  // namespace

}  // namespace cmd
