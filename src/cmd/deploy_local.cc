// The local build driver is not part of this build yet: reaching it ends
// the run with an error instead of reporting work that never happened.
#include "cmd/deploy.h"
#include "fatal/fatal.h"

namespace cmd {

LocalBuildResult localBuild() {
  fatal::Error("Error: local builds are not available in this build\n");
  fatal::Exit(1);
}

}  // namespace cmd
