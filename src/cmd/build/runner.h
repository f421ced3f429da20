// The in-process local build: thirteen phases over the template tree, each
// run by its override script, its default action, or skipped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/build/stages.h"

namespace build {

// Set by RunStages for the phases and for buildError.
extern std::string deploymentTag;
extern bool useContainer;
extern bool buildOnly;
extern ExtendedStageInfo info;

// A phase's built-in work.
using Action = std::function<void(StageInfo&, const std::shared_ptr<aws::Session>&)>;

// Returns only on success; every failure ends the process with status 1.
void RunStages(const std::string& templatePath, const std::string& format, const BuildStages& overrides,
               const ExtendedStageInfo& information, bool buildOnlyRun);

void runStage(const std::string& phase, const Action& defaultAction, const BuildStages& overrides,
              const std::string& templatePath, StageInfo& stage, const std::shared_ptr<aws::Session>& session);

// Prints the failure, reports it to the service unless build-only, and ends
// the process with status 1.
[[noreturn]] void buildError(const std::string& message, const std::string& phase,
                             const std::optional<std::string>& err, const std::string& errOutput);

}  // namespace build
