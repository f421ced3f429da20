// The default actions of the in-process local build's phases, and the steps
// that run before the phases.
#pragma once

#include <memory>
#include <string>

#include "cmd/build/stages.h"

namespace build {

// Rewrites the template tree into the work directory for the environment.
void updateTemplate(const std::string& templatePath, const std::string& format, ExtendedStageInfo& information);
// Uploads the project's source archive for container functions.
void uploadRepo(ExtendedStageInfo& information);

void convertEdgeFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void convertContainerFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void build(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void packageStage(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void restoreContainerFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void restoreEdgeFunctions(StageInfo& stage, const std::shared_ptr<aws::Session>& session);
void changeset(StageInfo& stage, const std::shared_ptr<aws::Session>& session);

}  // namespace build
