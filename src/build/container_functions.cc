// Image functions: custom resources for the sam tool's build and package,
// functions of package type Image again afterwards.
#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "buildutils/template_io.h"
#include "platform/format.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace build {

namespace {
const char* const containerType = "Custom::CorbelixContainerFunction";
}

void convertContainerFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>&) {
  const std::string phase = "ConvertContainerFunctions";
  std::string path = workCopyPath(stage.TemplatePath);
  yaml::Document doc = loadPhaseTemplate(run, phase, path);
  bool changed = false;
  forEachResource(run, phase, doc, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
    if (type != "AWS::Serverless::Function") return;
    auto image = yaml::Get(resource, "Properties.ImageUri");
    if (!image.ok() || image->IsNull()) return;
    debugLine(run, "found container function: " + id);
    yaml::SetMapString(resource.AsMap(), "Type", containerType);
    auto props = yaml::GetMapMapping(resource, "Properties");
    if (!props.ok())
      buildError(run, platform::Sprintf("Failed to get Properties for resource '%s'", id), phase, props.error().message,
                 "");
    yaml::DeleteMapKey(*props, "PackageType");
    changed = true;
  });
  if (changed) buildutils::WriteTemplate(doc, path);
}

void restoreContainerFunctions(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  const std::string phase = "RestoreContainerFunctions";
  yaml::Document doc = loadPhaseTemplate(run, phase, buildutils::packagedTemplatePath);
  bool changed = false;
  forEachResource(run, phase, doc, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
    if (type != containerType) return;
    yaml::SetMapString(resource.AsMap(), "Type", "AWS::Serverless::Function");
    auto props = yaml::GetMapMapping(resource, "Properties");
    std::string message = platform::Sprintf("Failed to get Properties for resource '%s'", id);
    if (!props.ok()) buildError(run, message, phase, props.error().message, "");
    // Only a resource the user wrote so has no properties to take the type.
    if (!*props) buildError(run, message, phase, "the resource has no properties", "");
    yaml::SetMapString(**props, "PackageType", "Image");
    changed = true;
  });
  if (!changed) return;
  if (run.info.UseSamNested && run.info.ResourcePath != "/")
    buildutils::WriteTemplate(doc, nestedBuildCopyPath(run.info.ResourcePath));
  buildutils::WriteTemplate(doc, buildutils::packagedTemplatePath);
  uploadPackagedTemplate(run, phase, stage, *session);
}

}  // namespace build
