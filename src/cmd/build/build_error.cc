#include "corbelixApi/prepares.h"
#include "cmd/build/runner.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace build {

void debugLine(const BuildRun& run, const std::string& text) {
  if (run.info.Debug) fatal::Fprintf(stdout, "[DEBUG] %s\n", text);
}

void buildError(const BuildRun& run, const std::string& message, const std::string& phase,
                const std::optional<std::string>& err, const std::string& errOutput) {
  std::string text = err ? platform::Sprintf("ERROR: %s phase failed: %s: %s\n%s\n", phase, message, *err, errOutput)
                         : platform::Sprintf("ERROR: %s phase failed: %s\n%s\n", phase, message, errOutput);
  fatal::Error("%s", text);
  if (!run.buildOnly) {
    const StageInfo& stage = *run.info.Stage;
    corbelixApi::FailedLocalPrepare(run.info.OrgID, stage.StackName, stage.EnvironmentName, stage.EphemeralID,
                                    run.info.DeploymentTag, text);
  }
  fatal::Exit(1);
}

}  // namespace build
