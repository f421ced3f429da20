// The stage runner: each stage's steps run as child processes, with the
// stage information in their environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "buildV2/deploy_spec.h"
#include "buildV2/stage_info.h"

namespace buildV2 {

// Returns only when every stage that runs has succeeded.
void RunStages(const DeploySpec& deploySpec, const StageInfo& info, bool buildOnly, bool prepareOnly);
// A failed step is reported to the service unless the run is build-only.
void runStage(const std::string& stageName, const std::vector<std::string>& steps, const StageInfo& info,
              bool buildOnly);
// Reports the created change set to the service; returns its ARN.
std::string updateLocalPrepare(const StageInfo& info);
// The change set ARN (Id) of .corbelix/changeset-info.yaml, for the
// execution stage; ends the process when it is missing.
std::string executeChangeSetID();
// Runs one built-in stage action in this process.
void RunCorbelixAlias(const std::string& alias, const StageInfo& info);

// Prints a stage failure and ends the process with status 1.
[[noreturn]] void buildError(const std::string& message, const std::string& stage,
                             const std::optional<std::string>& err, const std::string& stderrText);
// "[DEBUG] <msg>" when the record asks for debug lines.
void debug(const StageInfo& info, const std::string& msg);
// Decodes CORBELIX_DEPLOY_INFO; ends the process when it is unset or bad.
StageInfo getStageInfo();

}  // namespace buildV2
