// The environment-context stage: the built templates rewritten in place for
// the deployment (marker and history output on the top template, then
// parameter defaults, locations and secrets namespaces template by
// template, nested ones first).
#include <set>

#include "buildV2/actions.h"
#include "buildV2/template_stages.h"
#include "buildV2/work_dir.h"
#include "buildutils/template_io.h"
#include "yaml/nested.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

yaml::Document loadTemplate(const std::string& path) {
  auto loaded = buildutils::LoadTemplate(path);
  if (!loaded) updateTemplateError(loaded.error().message, "Failed to load template %s", path);
  if (!loaded->IsMap())
    updateTemplateError(platform::Sprintf("the template is a %T, not a map", loaded->Arg()),
                        "Failed to load template %s", path);
  return *loaded;
}

}  // namespace

void addEnvironmentContext(const std::string& templatePath, const std::string& framework, StageInfo& info) {
  auto top = builtTopTemplate(templatePath, framework, "Update Template");
  if (!top) return;
  addEnvironmentContextInternal(*top, info);
}

void addEnvironmentContextInternal(const std::string& templatePath, StageInfo& info) {
  const buildutils::RulesPolicy policy = rulesPolicy("Update Template", info);
  const buildutils::RulesContext ctx = rulesContext(info);
  debug(info, platform::Sprintf("addEnvironmentContext: template path = %s\n", templatePath));

  {
    yaml::Document tmpl = loadTemplate(templatePath);
    const std::string marker = buildutils::deploymentMarkerId(info.DeploymentTag);
    debug(info, "Add Stack output 'DeploymentHistoryTag'");
    buildutils::updateSamOutputs(tmpl, info.DeploymentTag, policy);
    debug(info, "Update all resources to depend on WaitCondition");
    buildutils::updateSamResourcesWaitCondition(tmpl, marker, policy);
    debug(info, "Insert WaitCondition resource");
    buildutils::insertSamWaitCondition(tmpl, marker, policy);
    buildutils::WriteTemplate(tmpl, templatePath);
  }

  // A template that several nested-stack resources name is fitted once:
  // its locations would be rebased again on a second pass.
  std::set<std::string> handled;
  platform::Status walked = yaml::forEachNestedStack(
      templatePath, false, "/", [&](const std::string& resourcePath, const std::string& t) {
        if (!handled.insert(t).second) return platform::Status::Ok();
        debug(info, platform::Sprintf("Update resources locations for template %s", t));
        info.IsTopLevel = resourcePath == "/";
        yaml::Document tmpl = loadTemplate(t);
        debug(info, "Updating Stack Parameters");
        buildutils::updateSamParameters(tmpl, ctx, policy);
        debug(info, "Updating resources locations");
        updateResourcesLocations(tmpl, pathDir(t), info);
        debug(info, "Modify secrets namespaces");
        if (!info.EphemeralID.empty()) buildutils::updateSamSecrets(tmpl, ctx, policy);
        buildutils::WriteTemplate(tmpl, t);
        return platform::Status::Ok();
      });
  if (!walked.ok()) updateTemplateError(walked.error().message, "");
}

}  // namespace buildV2
