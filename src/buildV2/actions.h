// The built-in stage actions that the deploy-stage subcommands run.
#pragma once

#include <string>

#include "buildV2/stage_info.h"

namespace buildV2 {

void setup(StageInfo& info);
void build(StageInfo& info);
void addIntegrations(const std::string& templatePath, const std::string& framework, StageInfo& info);
void addEnvironmentContext(const std::string& templatePath, const std::string& framework, StageInfo& info);
void packageStage(StageInfo& info);
void submitChangeSet(StageInfo& info);
void convertEdgeFunctions(StageInfo& info);
void restoreEdgeFunctions(StageInfo& info);

}  // namespace buildV2
