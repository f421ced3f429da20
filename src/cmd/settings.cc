// corbelix settings: show a stack's build settings, or set one of them.
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "corbelixApi/request.h"
#include "corbelixApi/stacks.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/format.h"

namespace cmd {

const char* const BUILD_IMAGE = "buildImage";
const char* const TEMPLATE_PATH = "templatePath";
const char* const CODEBUILD_SAM_CLI_VERSION = "codebuildSamCliVersion";
const char* const DEPLOY_HOOKS_DIR = "deploymentHooksDirectory";
const char* const DEPLOYMENT_STRATEGY = "deploymentStrategy";
const char* const FRAMEWORK = "framework";

namespace {

Command stackSettingsCmd;

struct StackSettingsArgs {
  std::string name;
  std::string key;
  std::string value;
  bool interactive = true;
};
StackSettingsArgs stackSettingsArgs;

void showSettings() {
  auto s = corbelixApi::StacksStackGet({corbelixApi::GetOrgID(), stackSettingsArgs.name});
  std::string out = platform::Sprintf("buildImage: %s\n", s.BuildImage) +
                    platform::Sprintf("deploymentHooksDirectory: %s\n", s.DeploymentHooksDirectory) +
                    platform::Sprintf("deploymentStrategy: %s\n", s.DeploymentStrategy) +
                    platform::Sprintf("templatePath: %s\n", s.TemplatePath) +
                    platform::Sprintf("framework: %s\n", s.Framework) +
                    platform::Sprintf("codebuildSamCliVersion: %s\n", s.CodebuildSamCliVersion);
  std::fputs(out.c_str(), stdout);
}

void stackSettings() {
  const auto& a = stackSettingsArgs;
  if (a.key.empty()) return showSettings();
  std::string owner = corbelixApi::GetOrgID();
  corbelixApi::StacksStackPutParams put;
  put.Owner = owner;
  put.StackName = a.name;
  if (a.key == BUILD_IMAGE) {
    put.BuildImage = a.value;
  } else if (a.key == TEMPLATE_PATH) {
    put.TemplatePath = a.value;
  } else if (a.key == CODEBUILD_SAM_CLI_VERSION) {
    put.CodebuildSamCliVersion = a.value;
    put.SetCodebuildSamCliVersion = true;
  } else if (a.key == DEPLOY_HOOKS_DIR) {
    put.DeploymentHooksDirectory = a.value;
    put.SetDeploymentHooksDirectory = true;
  } else if (a.key == DEPLOYMENT_STRATEGY) {
    put.DeploymentStrategy = a.value;
  } else if (a.key == FRAMEWORK) {
    // The template path follows the framework while it holds the old default.
    auto current = corbelixApi::StacksStackGet({owner, a.name});
    if (a.value == "serverless" && current.Framework == "SAM" && current.TemplatePath == "template.yaml")
      put.TemplatePath = "serverless.yml";
    else if (a.value == "SAM" && current.Framework == "serverless" && current.TemplatePath == "serverless.yml")
      put.TemplatePath = "template.yaml";
    put.Framework = a.value;
  }
  corbelixApi::StacksStackPut(put);
  fatal::ColorPrintln(greenText, "Success.");
}

platform::Status settingsArgs(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted.");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  auto& a = stackSettingsArgs;
  a.name = p.GetString("stack-name");
  if (a.name.empty()) return config::RequiredParameter("stack-name");
  // Only the command line names the key: CORBELIX_KEY is the API key of the
  // credentials, not a setting.
  a.key = c.Flags().GetString("key");
  a.value = p.GetString("value");
  a.interactive = !p.GetBool("non-interactive");
  if (a.key.empty()) return {};
  static const char* const keys[] = {BUILD_IMAGE,      TEMPLATE_PATH,       CODEBUILD_SAM_CLI_VERSION,
                                     DEPLOY_HOOKS_DIR, DEPLOYMENT_STRATEGY, FRAMEWORK};
  bool known = false;
  for (const char* k : keys) known = known || a.key == k;
  if (!known) return platform::Status::Fail(platform::Sprintf("'%s' is not a supported key", a.key));
  if (!c.Flags().Changed("value")) return platform::Status::Fail("A value must be specified for the key");
  // The service keeps these four when the request leaves them out, and an
  // empty one is left out: the request would change nothing.
  if (a.value.empty() && (a.key == BUILD_IMAGE || a.key == TEMPLATE_PATH || a.key == DEPLOYMENT_STRATEGY ||
                          a.key == FRAMEWORK))
    fatal::Fail("The %s setting cannot be cleared from the command line\n", a.key);
  if (a.key == DEPLOYMENT_STRATEGY && a.value != "legacy" && a.value != "codebuild")
    return platform::Status::Fail("The only valid deployment strategies are 'legacy' and 'codebuild'");
  if (a.key == FRAMEWORK && a.value != "SAM" && a.value != "serverless" && a.value != "CDK")
    return platform::Status::Fail("The only valid frameworks are 'SAM', 'serverless' and 'CDK'");
  return {};
}

Registration settingsRegistration("settings", [] {
  stackSettingsCmd.Use = "settings";
  stackSettingsCmd.Short = "Show or modify stack settings";
  stackSettingsCmd.Long =
      "Show or modify stack settings.  Without a '--key' argument, the current settings of the stack are\n"
      "displayed.  With '--key', the setting of that key is set to the given '--value'.  Supported setting keys:\n"
      "\n"
      "    buildImage\n"
      "    codebuildSamCliVersion\n"
      "    deploymentStrategy\n"
      "    deploymentHooksDirectory\n"
      "    framework\n"
      "    templatePath";
  stackSettingsCmd.Flags().String("stack-name", "n", "", "The stack name");
  stackSettingsCmd.Flags().String("key", "", "", "The name of a settings key to set");
  stackSettingsCmd.Flags().String("value", "", "", "A value to assign to the key");
  stackSettingsCmd.ArgumentHook = settingsArgs;
  stackSettingsCmd.RunHook = [](Command&, const Args&) { stackSettings(); };
  RootCmd.AddCommand(&stackSettingsCmd);
});

}  // namespace

}  // namespace cmd
