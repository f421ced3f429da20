// corbelix local: the group of the local-run commands, their shared flags
// and options, and their shared run state.
#include "cmd/local.h"

#include "cmd/root.h"
#include "fatal/fatal.h"

namespace cmd {

Command localCmd;

void addLocalCommand(Command* child) {
  if (!localCmd.HasParent()) {
    localCmd.Use = "local";
    localCmd.Short = "Perform local function execution";
    localCmd.Long = "Perform local function execution";
    RootCmd.AddCommand(&localCmd);
  }
  localCmd.AddCommand(child);
}

void addLocalRunFlags(Command& c, const LocalRunFlagTexts& texts) {
  auto& f = c.Flags();
  f.String("stack-name", "n", "", "The stack name");
  f.String("env-name", "e", "", "The environment name");
  f.String("template-path", "t", "", "Path to stack template relative to CWD, if not the default");
  f.Bool("build", "", false, texts.build);
  f.Bool("use-container", "u", false, texts.useContainer);
  f.Bool("no-parallel", "", false, "Disable parallel function builds");
  f.String("env-vars", "", "",
           "A path to a JSON or YAML file containing environment variables to override those from the function's "
           "Lambda configuration");
  f.String("debug-port", "d", "", "Debug port, passed through to sam cli");
  f.String("debugger-path", "", "", "Host path to debugger, passed through to sam cli").SetUse(Flag::Use::Local);
  f.String("debug-args", "", "", "Additional debugger args, passed through to sam cli");
  f.Bool("debug", "", false, "Show debug output; leave temp files");
  f.String("docker-network", "", "", "Specifies the name or id of an existing docker network");
  f.Bool("no-assume-role", "", false, texts.noAssumeRole);
}

void readLocalRunArgs(quenlo::Quenlo& p, LocalRunArgs& a) {
  a.templatePath = p.GetString("template-path");
  a.build = p.GetBool("build");
  a.useContainer = p.GetBool("use-container");
  if (a.useContainer) a.build = true;
  a.parallelBuild = !p.GetBool("no-parallel");
  a.envVars = p.GetString("env-vars");
  a.debugPort = p.GetString("debug-port");
  a.debuggerPath = p.GetString("debugger-path");
  a.debugArgs = p.GetString("debug-args");
  a.dockerNetwork = p.GetString("docker-network");
  a.assumeRole = !p.GetBool("no-assume-role");
  a.awsProfile = p.GetString("aws-profile");
  a.debug = p.GetBool("debug");
}

}  // namespace cmd
