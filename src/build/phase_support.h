// What pipeline 1's phases share on top of the steps both pipelines take:
// those steps with their failures through buildError under the phase's
// name, the stage's S3 prefixes and the copies of a template.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/session.h"
#include "build/runner.h"
#include "build/stages.h"
#include "buildutils/functions.h"
#include "buildutils/sam_tool.h"
#include "platform/format.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace build {

// deployments/<environment>/<stack>/<start time>/ of the stage.
std::string deploymentPrefix(const StageInfo& stage);
// deployments/<environment>/<stack>/functions of the stage.
std::string functionsPrefix(const StageInfo& stage);

// templateHash with failures through buildError under the phase name.
std::string getHash(const BuildRun& run, const std::string& path, const std::string& phase);

// The failure handler of the state-machine step: buildError under Package.
[[noreturn]] void handlePackageError(const BuildRun& run, const platform::Error& err, std::string_view format,
                                     const std::vector<platform::Arg>& args);

// writeDeploymentInfo with failures through buildError under Package.
void createDeploymentInfo(const BuildRun& run, const std::string& topTemplatePath, const std::string& outputPath,
                          const std::string& treeTemplatePath = "");

// The work directory's copy of a template: the path itself when it lies in
// .corbelix already.
std::string workCopyPath(const std::string& templatePath);
// Where the sam tool built a nested stack: .aws-sam/build/Api/Auth/template.yaml.
std::string nestedBuildCopyPath(const std::string& resourcePath);
// "/" and "EdgeFn" give "/EdgeFn"; "/Api" and "EdgeFn" give "/Api/EdgeFn".
std::string joinResourcePath(const std::string& resourcePath, const std::string& id);

// Loads the template or fails the phase with "Failed to load template '<path>'".
yaml::Document loadPhaseTemplate(const BuildRun& run, const std::string& phase, const std::string& path);
// Calls fn with each resource's ID, value and type; a resource without a
// readable type fails the phase. A template without resources has none.
void forEachResource(const BuildRun& run, const std::string& phase, const yaml::Document& doc,
                     const buildutils::ResourceVisitor& fn);
// Puts the packaged template into the assets bucket again, under the MD5 of
// the file as it now stands.
void uploadPackagedTemplate(const BuildRun& run, const std::string& phase, const StageInfo& stage,
                            const aws::Session& session);

}  // namespace build
