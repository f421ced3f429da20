// The deployment flow is not part of this build yet: reaching it ends the
// run with an error instead of reporting a deployment that never happened.
#include "cmd/deploy.h"
#include "fatal/fatal.h"

namespace cmd {

void deploy() {
  fatal::Error("Error: deploying is not available in this build\n");
  fatal::Exit(1);
}

}  // namespace cmd
