// The interactive deploy setup is not part of this build yet.
#include "cmd/deploy.h"
#include "fatal/fatal.h"

namespace cmd {

void deploySetup() {
  // Nothing to ask when the options name the deployment already.
  if (!deployArgs.stackName.empty() && !deployArgs.envName.empty()) return;
  fatal::Error(
      "Error: the interactive deploy setup is not available in this build; give --stack-name and --env-name\n");
  fatal::Exit(1);
}

}  // namespace cmd
