// The Update Template step of the in-process build: every template of the
// tree copied into the work directory, fitted to the deployment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "build/runner.h"
#include "build/stages.h"
#include "buildutils/template_rules.h"
#include "platform/format.h"
#include "yaml/document.h"

namespace build {

// The step's failure: the formatted message through buildError with the
// phase "Update Template".
template <typename... A>
[[noreturn]] void updateTemplateError(const BuildRun& run, const std::optional<std::string>& err,
                                      std::string_view format, const A&... args) {
  buildError(run, platform::Sprintf(format, args...), "Update Template", err, "");
}

// The deployment and the policy this pipeline applies the rules with.
buildutils::RulesContext rulesContext(const ExtendedStageInfo& info);
buildutils::RulesPolicy updateTemplatePolicy(const BuildRun& run);

void updateSamTemplate(BuildRun& run, const std::string& initialTemplatePath);

// Rebases relative artefact locations of one template so that they hold
// from its copy's place in the work directory.
void updateSamResourcesLocations(const BuildRun& run, const yaml::Document& tmpl, const std::string& templateDir,
                                 const std::string& rootTemplateDir, bool useSamNested, bool isTopLevel);
// From the copy's directory (.corbelix/<d>) back to the project root.
std::string prefixFromWorkCopy(const std::string& d);
// From the top template's directory back to the project root.
std::string prefixFromRootTemplateDir(const std::string& rootTemplateDir);

}  // namespace build
