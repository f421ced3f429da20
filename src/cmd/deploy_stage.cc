// corbelix deploy-stage: what a step of the built-in deploy specification
// runs. Each subcommand decodes the stage information from its environment
// and runs one stage action; the last one executes the change set through
// the deploy flow.
#include <string>

#include "buildV2/runner.h"
#include "cmd/command.h"
#include "cmd/deploy.h"
#include "cmd/root.h"
#include "config/params.h"

namespace cmd {

namespace {

Command deployStageCmd;

struct StageCommand {
  const char* use;
  const char* help;
  const char* alias;  // none: the change set execution
  bool nonInteractive;
  Command command;
};

// In the order of the help listing.
StageCommand stageCommands[] = {
    {"add-environment-context", "Resolve environment parameters in the template", "CORBELIX_ADD_ENVIRONMENT_CONTEXT",
     false, {}},
    {"add-integrations", "Add third-party integrations to the template", "CORBELIX_ADD_INTEGRATIONS", false, {}},
    {"build", "Invoke sam build", "CORBELIX_BUILD", false, {}},
    {"convert-edge-functions", "Convert Lambda@Edge function resources", "CORBELIX_CONVERT_EDGE_FUNCTIONS", false, {}},
    {"execute-change-set", "Execute the CloudFormation change set", nullptr, true, {}},
    {"package", "Invoke sam package", "CORBELIX_PACKAGE", true, {}},
    {"restore-edge-functions", "Restore Lamba@Edge function resources", "CORBELIX_RESTORE_EDGE_FUNCTIONS", true, {}},
    {"setup", "Set up the machine environment for a deployment", "CORBELIX_SETUP", false, {}},
    {"submit-change-set", "Create a change set in CloudFormation", "CORBELIX_SUBMIT_CHANGE_SET", true, {}},
};

void setNonInteractive() { config::ParamConfig().Set("non-interactive", true); }

// The deploy flow with nothing but the change set: it takes its
// execute-change-set road with the credentials the runner exported.
void executeChangeSet() {
  DeployRun run;
  run.deployArgs.executeChangeSet = buildV2::executeChangeSetID();
  setNonInteractive();
  deploy(run);
}

void runStageCommand(const StageCommand& s) {
  if (!s.alias) return executeChangeSet();
  if (s.nonInteractive) setNonInteractive();
  buildV2::StageInfo info = buildV2::getStageInfo();
  buildV2::RunCorbelixAlias(s.alias, info);
}

Registration deployStageRegistration("deploy_stage", [] {
  deployStageCmd.Use = "deploy-stage";
  deployStageCmd.Short = "Execute deployment steps";
  deployStageCmd.Long = "Execute deployment steps";
  deployStageCmd.Hidden = true;
  for (StageCommand& s : stageCommands) {
    Command& c = s.command;
    c.Use = s.use;
    c.Short = s.help;
    c.Long = s.help;
    c.Args = NoArgs;
    c.ArgumentHook = [](Command& cmd, const Args&) -> platform::Status {
      config::ParamConfig().BindPFlags(cmd.Flags());
      return {};
    };
    c.RunHook = [&s](Command&, const Args&) { runStageCommand(s); };
    deployStageCmd.AddCommand(&c);
  }
  RootCmd.AddCommand(&deployStageCmd);
});

}  // namespace

}  // namespace cmd
