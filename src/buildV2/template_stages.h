// The two stages that fit the built templates to the deployment: the
// integration layers and the environment context, both on the shared
// template rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "buildutils/template_rules.h"
#include "platform/format.h"
#include "yaml/document.h"

namespace buildV2 {

// The build stage's top template for the framework; none for a framework
// without default actions, after its notice. A CDK stack the build did not
// synthesize fails the stage under its label.
std::optional<std::string> builtTopTemplate(const std::string& templatePath, const std::string& framework,
                                            const std::string& stage);

// The deployment as the rules read it.
buildutils::RulesContext rulesContext(const StageInfo& info);
// The rules' policy for this pipeline: failures through buildError with the
// stage label, debug lines through debug, the lookups' session from the
// user's credentials on every call.
buildutils::RulesPolicy rulesPolicy(const std::string& stage, const StageInfo& info);

// ---- Environment context ----------------------------------------------------

void addEnvironmentContextInternal(const std::string& templatePath, StageInfo& info);

template <typename... A>
[[noreturn]] void updateTemplateError(const std::optional<std::string>& err, std::string_view format,
                                      const A&... args) {
  buildError(platform::Sprintf(format, args...), "Update Template", err, "");
}

// Rebases the relative artefact locations of one built template in d so
// that they still lead to the project's files.
void updateResourcesLocations(const yaml::Document& tmpl, const std::string& d, const StageInfo& info);
// A location v of the built template in d that sam resolved from a
// template copy in the work folder, pointed at the project's file of the
// same path; one that already leads elsewhere, or into a code mirror, is
// kept.
std::string projectLocation(const std::string& d, std::string v);

// ---- Integrations -----------------------------------------------------------

void addIntegrationsInternal(const std::string& templatePath, const StageInfo& info);

template <typename... A>
[[noreturn]] void handleAddIntegrationsError(const std::optional<std::string>& err, std::string_view format,
                                             const A&... args) {
  buildError(platform::Sprintf(format, args...), "AddIntegrations", err, "");
}

}  // namespace buildV2
