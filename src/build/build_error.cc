#include "corbelixApi/prepares.h"
#include "build/runner.h"
#include "buildutils/changeset.h"
#include "fatal/fatal.h"
#include "platform/format.h"

namespace build {

void debugLine(const BuildRun& run, const std::string& text) {
  if (run.info.Debug) fatal::Fprintf(stdout, "[DEBUG] %s\n", text);
}

namespace {

std::string failureText(const std::string& message, const std::string& phase, const std::optional<std::string>& err,
                        const std::string& errOutput) {
  return err ? platform::Sprintf("ERROR: %s phase failed: %s: %s\n%s\n", phase, message, *err, errOutput)
             : platform::Sprintf("ERROR: %s phase failed: %s\n%s\n", phase, message, errOutput);
}

void reportFailure(const BuildRun& run, const std::string& text) {
  if (run.buildOnly) return;
  const StageInfo& stage = *run.info.Stage;
  corbelixApi::FailedLocalPrepare(run.info.OrgID, stage.StackName, stage.EnvironmentName, stage.EphemeralID,
                                  run.info.DeploymentTag, text);
}

}  // namespace

void buildError(const BuildRun& run, const std::string& message, const std::string& phase,
                const std::optional<std::string>& err, const std::string& errOutput) {
  std::string text = failureText(message, phase, err, errOutput);
  fatal::Error("%s", text);
  reportFailure(run, text);
  fatal::Exit(1);
}

void nothingToDeploy(const BuildRun& run, const std::string& phase, const std::string& reason) {
  // The service hears of the prepare as of any change set that failed.
  reportFailure(run, failureText("Change set creation failed", phase, reason, ""));
  buildutils::PrintNothingToDeploy(run.info.Stage->CloudFormationStackName);
  fatal::Exit(0);
}

}  // namespace build
