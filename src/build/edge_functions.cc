// Lambda@Edge functions: plain functions for the sam tool's build and
// package, custom resources again afterwards, their code copied to
// us-east-1 where the deployment is elsewhere.
#include <set>

#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "buildutils/template_io.h"
#include "platform/format.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace build {

namespace {

const char* const edgeType = "Custom::CorbelixEdgeFunction";

[[noreturn]] void restoreEdgeError(const BuildRun& run, const std::optional<std::string>& err,
                                   const std::string& message) {
  buildError(run, message, "RestoreEdgeFunctions", err, "");
}

// Copies the packaged code to the us-east-1 bucket and points CodeUri there.
void copyToUsEast1(const BuildRun& run, const StageInfo& stage, const aws::Session& session, const std::string& id,
                   yaml::Map& props) {
  auto it = props.find("CodeUri");
  if (it == props.end() || !it->second.IsString())
    restoreEdgeError(run, std::nullopt, platform::Sprintf("Failed to get Properties.CodeUri for '%s'", id));
  std::string oldUri(it->second.AsString());
  auto copy = buildutils::planCodeCopy(oldUri, stage.S3BucketNameUsEast1, deploymentPrefix(stage));
  if (!copy.ok())
    restoreEdgeError(run, std::nullopt,
                     platform::Sprintf("Properties.CodeUri of '%s' is not an S3 location: %q", id, oldUri));
  it->second = copy->location;
  debugLine(run, "new CodeUri is " + copy->location);
  debugLine(run, "copying deployment package to " + copy->bucket + "/" + copy->key);
  auto copied = buildutils::copyCodePackage(*copy, session);
  if (!copied.ok()) restoreEdgeError(run, copied.error().message, "Failed to copy deployment package");
}

}  // namespace

void convertEdgeFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>&) {
  const std::string phase = "ConvertEdgeFunctions";
  std::string path = workCopyPath(stage.TemplatePath);
  // A template nested through several resources was converted at its first
  // use: every later use holds the same functions and restores them too.
  std::vector<SavedEdgeFunction> laterUse;
  std::set<std::string> ids;
  for (const SavedEdgeFunction& saved : run.savedEdgeFunctions)
    if (saved.templateCopy == path && ids.insert(saved.resourceId).second)
      laterUse.push_back({saved.resourceId, joinResourcePath(run.info.ResourcePath, saved.resourceId),
                          saved.serviceToken, path});
  if (!laterUse.empty()) {
    run.savedEdgeFunctions.insert(run.savedEdgeFunctions.end(), laterUse.begin(), laterUse.end());
    return;
  }
  yaml::Document doc = loadPhaseTemplate(run, phase, path);
  bool changed = false;
  forEachResource(run, phase, doc, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
    if (type != edgeType) return;
    auto token = buildutils::takeEdgeFunction(id, resource, [&run](const std::string& text) { debugLine(run, text); });
    if (!token.ok())
      buildError(run, platform::Sprintf("Failed to get resource '%s' Properties", id), phase, token.error().message,
                 "");
    if (*token) run.savedEdgeFunctions.push_back({id, joinResourcePath(run.info.ResourcePath, id), **token, path});
    changed = true;
  });
  if (changed) buildutils::WriteTemplate(doc, path);
}

void restoreEdgeFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  if (run.savedEdgeFunctions.empty()) return;
  const std::string phase = "RestoreEdgeFunctions";
  yaml::Document doc = loadPhaseTemplate(run, phase, buildutils::packagedTemplatePath);
  for (const SavedEdgeFunction& saved : run.savedEdgeFunctions) {
    if (saved.resourcePath != joinResourcePath(run.info.ResourcePath, saved.resourceId)) continue;
    debugLine(run, "Restoring edge function " + saved.resourceId);
    std::string expr = platform::Sprintf("$.Resources.%s", saved.resourceId);
    auto resource = yaml::Get(doc, expr);
    if (!resource.ok())
      restoreEdgeError(run, resource.error().message, platform::Sprintf("Failed to Eval path '%s'", expr));
    if (resource->IsNull())
      restoreEdgeError(run, std::nullopt, platform::Sprintf("Failed to locate resource for %s\n", saved.resourceId));
    if (!resource->IsMap())
      restoreEdgeError(run, "the resource is not a map", platform::Sprintf("Failed to Eval path '%s'", expr));
    yaml::SetMapString(resource->AsMap(), "Type", edgeType);
    std::string propsExpr = expr + ".Properties";
    auto props = yaml::Get(doc, propsExpr);
    if (!props.ok())
      restoreEdgeError(run, props.error().message, platform::Sprintf("Failed to Eval path '%s'", propsExpr));
    if (!props->IsMap())
      restoreEdgeError(run, "the properties are not a map", platform::Sprintf("Failed to Eval path '%s'", propsExpr));
    yaml::SetMapInterface(props->AsMap(), "ServiceToken", saved.serviceToken);
    if (stage.Region != "us-east-1") copyToUsEast1(run, stage, *session, saved.resourceId, props->AsMap());
  }
  if (run.info.UseSamNested && run.info.ResourcePath != "/")
    buildutils::WriteTemplate(doc, nestedBuildCopyPath(run.info.ResourcePath));
  buildutils::WriteTemplate(doc, buildutils::packagedTemplatePath);
  uploadPackagedTemplate(run, phase, stage, *session);
}

}  // namespace build
