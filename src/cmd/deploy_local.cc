// The local build driver and the interactive setup are not part of this
// build yet: reaching them ends the run with an error instead of reporting
// work that never happened.
#include "cmd/deploy.h"
#include "fatal/fatal.h"

namespace cmd {

LocalBuildResult localBuild() {
  fatal::Error("Error: local builds are not available in this build\n");
  fatal::Exit(1);
}

void deploySetup() {
  // Nothing to ask when the options name the deployment already.
  if (!deployArgs.stackName.empty() && !deployArgs.envName.empty()) return;
  fatal::Error(
      "Error: the interactive deploy setup is not available in this build; give --stack-name and --env-name\n");
  fatal::Exit(1);
}

}  // namespace cmd
