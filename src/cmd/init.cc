// corbelix init: the starter files of a project, or its corbelix.deployspec.yaml.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buildV2/deploy_spec.h"
#include "buildutils/template_io.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/prompt.h"
#include "utils/prompts.h"
#include "yaml/template.h"

namespace cmd {

namespace {

Command initCmd;

struct InitArgs {
  std::string name;
  bool deploySpec = false;
  bool interactive = true;
};
InitArgs initArgs;

const char* const deploySpecFile = "corbelix.deployspec.yaml";

std::string errnoText() { return std::strerror(errno); }

constexpr platform::PromptNeed kOverwriteExisting{"whether to overwrite the existing file",
                                                  "--stack-name to start the project in a new directory"};
constexpr platform::PromptNeed kProjectStackName{"for the stack name of the new project",
                                                 "--stack-name, or --non-interactive"};

// An existing file ends the run, or is overwritten once the user agrees.
void existingFileRule(const std::string& file, int nonInteractiveStatus) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return;
  std::string message = file + " exists in this directory";
  if (!initArgs.interactive) {
    std::fputs((message + "\n").c_str(), stdout);
    fatal::Exit(nonInteractiveStatus);
  }
  if (!utils::Confirm(platform::Ask<kOverwriteExisting>(), message + " -- overwrite?", false)) fatal::Exit(1);
}

// Whole or not at all: a failed write leaves no part of the file behind.
void writeFile(const std::string& file, const std::string& content) {
  if (auto st = platform::ReplaceFile(file, content); !st.ok())
    fatal::Fail("Failed to create %s: %s\n", file, st.error().message);
}

std::string workingDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) fatal::Fail("Failed to get current working directory: %s\n", errnoText());
  return buf;
}

void createStackDirectory() {
  if (initArgs.name.empty()) return;
  if (::mkdir(initArgs.name.c_str(), 0700) != 0)
    fatal::Fail("Failed to create directory: %s\n", platform::Sprintf("mkdir %s: %s", initArgs.name, errnoText()));
  if (::chdir(initArgs.name.c_str()) != 0)
    fatal::Fail("Failed to create directory: %s\n", platform::Sprintf("chdir %s: %s", initArgs.name, errnoText()));
}

void writeTemplateYaml() {
  existingFileRule("template.yaml", 1);
  writeFile("template.yaml", "AWSTemplateFormatVersion: 2010-09-09\nTransform: AWS::Serverless-2016-10-31\n");
}

void writeGitignore() {
  existingFileRule(".gitignore", 1);
  writeFile(".gitignore", ".corbelix\n.aws-sam\n");
}

void writeCorbelixConfigYaml() {
  std::string cwd = workingDirectory();
  std::string dirName = cwd.substr(cwd.find_last_of('/') + 1);
  if (dirName.empty()) dirName = "/";
  existingFileRule(".corbelix-config.yaml", 0);
  std::string stackName = dirName;
  if (initArgs.interactive && initArgs.name.empty()) {
    std::string answer =
        utils::Input(platform::Ask<kProjectStackName>(), platform::Sprintf("stack name: (%s)", dirName));
    if (!answer.empty()) stackName = answer;
  }
  // Quoted where YAML would read the name as something else.
  auto quoted = yaml::QuotedString(stackName);
  if (!quoted) fatal::Fail("Failed to create .corbelix-config.yaml: %s\n", quoted.error().message);
  writeFile(".corbelix-config.yaml",
            platform::Sprintf("stack-name: %s\n", *quoted) + "template-path: template.yaml\n");
  std::fputs(platform::Sprintf("New project %s created.\n", stackName).c_str(), stdout);
}

void writeDeploySpec() {
  (void)workingDirectory();
  existingFileRule(deploySpecFile, 0);
  buildutils::WriteTemplate(buildV2::DefaultDeploySpec, deploySpecFile);
}

void corbelixInit() {
  if (initArgs.deploySpec) return writeDeploySpec();
  createStackDirectory();
  writeTemplateYaml();
  writeGitignore();
  writeCorbelixConfigYaml();
}

platform::Status initArgsHook(Command& c, const Args& args) {
  if (!args.empty()) return platform::Status::Fail("No positional arguments are accepted");
  auto& p = config::ParamConfig();
  p.BindPFlags(c.Flags());
  // The flag or its environment variable names a new directory, never the
  // project settings around the working directory: they would make a
  // project inside the project.
  const char* fromEnv = std::getenv("CORBELIX_STACK_NAME");
  initArgs.name = c.Flags().Changed("stack-name") || !fromEnv ? c.Flags().GetString("stack-name") : fromEnv;
  initArgs.deploySpec = p.GetBool("deploy-spec");
  initArgs.interactive = !p.GetBool("non-interactive");
  return {};
}

Registration initRegistration("init", [] {
  initCmd.Use = "init";
  initCmd.Short = "Initialize Corbelix files";
  initCmd.Long = "Set up configuration files needed to do local development with Corbelix";
  initCmd.Flags().String("stack-name", "n", "", "The stack name");
  initCmd.Flags().Bool("deploy-spec", "", false, "Create a corbelix.deployspec.yaml");
  initCmd.ArgumentHook = initArgsHook;
  initCmd.RunHook = [](Command&, const Args&) { corbelixInit(); };
  RootCmd.AddCommand(&initCmd);
});

}  // namespace

}  // namespace cmd
