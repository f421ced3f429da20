#include "corbelixApi/prepares.h"
#include "cmd/build/runner.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace build {

std::string deploymentTag;
bool useContainer = false;
bool buildOnly = false;
ExtendedStageInfo info;

void debugLine(const std::string& text) {
  if (info.Debug) fatal::Fprintf(stdout, "[DEBUG] %s\n", text);
}

void buildError(const std::string& message, const std::string& phase, const std::optional<std::string>& err,
                const std::string& errOutput) {
  std::string text = err ? platform::Sprintf("ERROR: %s phase failed: %s: %s\n%s\n", phase, message, *err, errOutput)
                         : platform::Sprintf("ERROR: %s phase failed: %s\n%s\n", phase, message, errOutput);
  fatal::Error("%s", text);
  if (!buildOnly) {
    const StageInfo& stage = *info.Stage;
    corbelixApi::FailedLocalPrepare(info.OrgID, stage.StackName, stage.EnvironmentName, stage.EphemeralID,
                                    info.DeploymentTag, text);
  }
  fatal::Exit(1);
}

}  // namespace build
