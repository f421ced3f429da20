// The Build stage: sam build in both nesting modes, sls package and cdk
// synth, with the rewriting of the tools' templates.
#pragma once

#include <string>
#include <string_view>

#include "buildV2/cdk_assets.h"
#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "platform/format.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace buildV2 {

// One sam build of the root template, which builds its nested stacks too.
void buildSamUsingSamNested(const StageInfo& info);
// One sam build per template, nested templates before their parents.
void buildSamUsingCorbelixNested(const StageInfo& info);

// sls package into .corbelix/build, code locations moved to the assets bucket.
void buildSLS(const StageInfo& info);
// Moves the code locations of sls package's template to the assets bucket.
void updateSLSTemplate(const std::string& templatePath, const StageInfo& info);
// The property of a Serverless Framework template's resource that names its
// code package: "Code" for a function, "Content" for a layer version, empty
// for any other type.
std::string slsCodeProperty(const platform::Result<std::string>& type);
// Removes the Serverless Framework's own deployment bucket.
void DeleteSLSDeploymentBucket(const yaml::Document& tmpl);
// cdk synth into .corbelix/build, code locations moved to the assets bucket.
void buildCDK(const StageInfo& info);
// Drops the parameters without a default from the stack's template and
// moves its assets to the assets bucket.
void updateCDKTemplate(const CdkStack& stack, const StageInfo& info);

template <typename... A>
[[noreturn]] void handleBuildError(const std::string& err, std::string_view format, const A&... args) {
  buildError(platform::Sprintf(format, args...), "Build", err, "");
}

}  // namespace buildV2
