// The integrations stage: the service's integration layers added to the
// serverless functions of every built template, nested ones first, each
// file once.
#include <set>

#include "buildV2/actions.h"
#include "buildV2/template_stages.h"
#include "buildutils/template_io.h"
#include "fatal/fatal.h"
#include "yaml/nested.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

// The per-resource failures end the process with the message alone.
[[noreturn]] void resourceFailure(const std::string& message, const std::optional<std::string>& err) {
  if (err)
    fatal::Error("%s: %s\n", message, *err);
  else if (!message.empty() && message.back() == '\n')
    fatal::Error("%s", message);
  else
    fatal::Error("%s\n", message);
  fatal::Exit(1);
}

bool hasProvider(const StageInfo& info) { return info.IntegrationLayers && !info.IntegrationLayers->empty(); }

}  // namespace

void addIntegrations(const std::string& templatePath, const std::string& framework, StageInfo& info) {
  auto top = builtTopTemplate(templatePath, framework, "AddIntegrations");
  if (!top) return;
  std::set<std::string> handled;
  platform::Status walked =
      yaml::forEachNestedStack(*top, false, "/", [&](const std::string&, const std::string& t) {
        if (handled.insert(t).second) addIntegrationsInternal(t, info);
        return platform::Status::Ok();
      });
  if (!walked.ok()) handleAddIntegrationsError(walked.error().message, "");
}

void addIntegrationsInternal(const std::string& templatePath, const StageInfo& info) {
  debug(info, platform::Sprintf("addIntegrations: template path = %s\n", templatePath));
  // Without integrations the build output stays as it was, byte for byte.
  if (!hasProvider(info)) return;
  auto loaded = buildutils::LoadTemplate(templatePath);
  if (!loaded) handleAddIntegrationsError(loaded.error().message, "Failed to load template '%s'", templatePath);
  if (!loaded->IsMap())
    handleAddIntegrationsError(platform::Sprintf("the template is a %T, not a map", loaded->Arg()),
                               "Failed to load template '%s'", templatePath);
  buildutils::RulesPolicy policy = rulesPolicy("AddIntegrations", info);
  policy.integrationFail = resourceFailure;
  // Image-based functions need nothing recorded here.
  (void)buildutils::addIntegrations(*loaded, &*info.IntegrationLayers, policy);
  buildutils::WriteTemplate(*loaded, templatePath);
}

}  // namespace buildV2
