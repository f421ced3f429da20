// The default actions of the in-process local build's phases, and the steps
// that run before the phases.
#pragma once

#include <memory>
#include <string>

#include "build/runner.h"
#include "build/stages.h"

namespace build {

// Rewrites the template tree into the work directory for the environment.
void updateTemplate(BuildRun& run, const std::string& templatePath, const std::string& format);
// Uploads the project's source archive for container functions.
void uploadRepo(BuildRun& run);

void convertEdgeFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void convertContainerFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void build(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void packageStage(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void restoreContainerFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void restoreEdgeFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void changeset(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session);

}  // namespace build
