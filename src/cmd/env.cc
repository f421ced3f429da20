// corbelix env: list, create and delete environments.
#include "cmd/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/environments.h"
#include "corbelixApi/parameters.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/prompt.h"
#include "platform/utf8.h"
#include "utils/aws_regions.h"
#include "utils/prompts.h"

namespace cmd {

Command envCmd;
EnvCreateArgs envCreateArgs;

namespace {

Command envListCmd;
Command envCreateCmd;
Command envDeleteCmd;

struct EnvDeleteArgs {
  std::string name;
  bool interactive = true;
};
EnvDeleteArgs envDeleteArgs;

const char* const kNoPositional = "No positional arguments are accepted";

void envList() {
  for (const corbelixApi::Environment& e : corbelixApi::EnvironmentsGet()) {
    colorOutput("Name:    %s\n", greenText(e.Name));
    colorOutput("  Account ID: %s\n", greenText(e.AccountID));
    colorOutput("  Region:     %s\n", greenText(e.Region));
  }
}

constexpr platform::PromptNeed kConfirmEnvDelete{"whether to delete the environment", "--non-interactive"};
constexpr platform::PromptNeed kEnvRegion{"for the region of the new environment", "--aws-region"};

void envDelete() {
  if (envDeleteArgs.interactive &&
      !utils::Confirm(platform::Ask<kConfirmEnvDelete>(),
                      platform::Sprintf("Really delete the environment '%s'?", envDeleteArgs.name), false))
    fatal::Exit(0);
  std::string owner = corbelixApi::GetOrgID();
  corbelixApi::EnvironmentsDelete({envDeleteArgs.name, owner});
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status createArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail(kNoPositional);
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  envCreateArgs.name = p.GetString("env-name");
  if (envCreateArgs.name.empty()) return config::RequiredParameter("env-name");
  envCreateArgs.awsAccountId = p.GetString("aws-account-id");
  if (envCreateArgs.awsAccountId.empty()) return config::RequiredParameter("aws-account-id");
  envCreateArgs.awsRegion = p.GetString("aws-region");
  envCreateArgs.nonInteractive = p.GetBool("non-interactive");
  envCreateArgs.readStdin = p.GetBool("stdin");
  return {};
}

platform::Status deleteArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail(kNoPositional);
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  envDeleteArgs.name = p.GetString("env-name");
  if (envDeleteArgs.name.empty()) return config::RequiredParameter("env-name");
  envDeleteArgs.interactive = !p.GetBool("non-interactive");
  return {};
}

Registration envRegistration("env", [] {
  envCmd.Use = "env";
  envCmd.Short = "Manage Corbelix environments";
  envCmd.Long = "Manage Corbelix environments";
  RootCmd.AddCommand(&envCmd);

  envListCmd.Use = "list";
  envListCmd.Short = "List environments";
  envListCmd.Long = "List Corbelix environments";
  envListCmd.Args = NoArgs;
  envListCmd.RunHook = [](Command&, const Args&) { envList(); };
  envCmd.AddCommand(&envListCmd);

  envCreateCmd.Use = "create --env-name=<name> --aws-account-id=<id> --aws-region=<region>";
  envCreateCmd.Short = "Create a new environment";
  envCreateCmd.Long =
      "Create new environment, optionally setting the initial configuration to the JSON data read from standard "
      "input";
  envCreateCmd.Example =
      "Create an environment named test in the us-east-1 region. The AWS account ID given must already have been\n"
      "associated with your Corbelix account using `corbelix aws setup`:\n\n"
      "  corbelix env create -e test --aws-account-id 987654567890 --aws-region us-east-1";
  envCreateCmd.Flags().String("env-name", "e", "", "The environment name");
  envCreateCmd.Flags().String("aws-account-id", "", "", "The AWS account ID");
  envCreateCmd.Flags().String("aws-region", "", "", "The AWS region");
  envCreateCmd.ArgumentHook = createArgs;
  envCreateCmd.RunHook = [](Command&, const Args&) { envCreate(); };
  envCmd.AddCommand(&envCreateCmd);

  envDeleteCmd.Use = "delete --env-name=<name>";
  envDeleteCmd.Short = "Delete an environment";
  envDeleteCmd.Long = "Delete an existing environment";
  envDeleteCmd.Flags().String("env-name", "e", "", "The environment name");
  envDeleteCmd.ArgumentHook = deleteArgs;
  envDeleteCmd.RunHook = [](Command&, const Args&) { envDelete(); };
  envCmd.AddCommand(&envDeleteCmd);
});

}  // namespace

std::string promptEnvRegion() {
  return utils::Select(platform::Ask<kEnvRegion>(), "Select a region for the new environment:", utils::AwsRegions,
                       "us-west-2");
}

std::string readAllStdin() {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return data;
    if (errno == EINTR) continue;
    fatal::Error("Error reading stdin: %s\n", std::string(std::strerror(errno)));
    fatal::Exit(1);
  }
}

void envCreate() {
  // Read and checked first, so that a refused document creates nothing.
  std::string config;
  if (envCreateArgs.readStdin) {
    config = readAllStdin();
    if (!platform::ValidUtf8(config)) fatal::Fail("Standard input is not valid UTF-8\n");
  }
  corbelixApi::CheckCLIVersion();
  if (envCreateArgs.awsRegion.empty() && !envCreateArgs.nonInteractive) envCreateArgs.awsRegion = promptEnvRegion();
  corbelixApi::EnvironmentsPost({envCreateArgs.name, envCreateArgs.awsRegion, envCreateArgs.awsAccountId});
  if (envCreateArgs.readStdin) {
    std::string owner = corbelixApi::GetOrgID();
    corbelixApi::EnvironmentsConfigPut({envCreateArgs.name, owner, config, ""});
  }
  fatal::ColorPrintln(greenText, "Success.");
}

}  // namespace cmd
