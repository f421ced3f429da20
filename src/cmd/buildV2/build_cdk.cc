// The CDK build: cdk synth, then the template deploys through the assets
// bucket instead of the CDK's bootstrap resources.
#include <vector>

#include "cmd/buildV2/build.h"
#include "cmd/buildV2/tool_process.h"
#include "cmd/buildV2/work_dir.h"
#include "cmd/buildutils/template_io.h"
#include "fatal/fatal.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

[[noreturn]] void templateError(const std::string& message, const std::string& err) {
  buildError(message, "Build", err, "");
}

// Parameters with a text default stay; the others (the asset parameters of
// the tool among them) would have no value at deployment.
void removeParameters(const yaml::Document& doc, const StageInfo& info) {
  auto parameters = yaml::GetMapMapping(doc, "Parameters");
  if (!parameters)
    templateError(platform::Sprintf("Failed to find parameters in template: %s\n", parameters.error().message),
                  parameters.error().message);
  if (!*parameters) return;
  std::vector<std::string> removed;
  for (const auto& [id, value] : **parameters) {
    auto parameter = yaml::GetMapMapping(*parameters, id);
    if (!parameter)
      templateError(platform::Sprintf("Failed to get parameter '%s': %s\n", id, parameter.error().message),
                    parameter.error().message);
    auto def = yaml::GetMapStringExists(*parameter, "Default");
    if (def && *def) {
      debug(info, platform::Sprintf("buildCDK: NOT Deleting parameter %s, default = %s", id, **def));
    } else {
      debug(info, platform::Sprintf("buildCDK: Deleting parameter %s", id));
      removed.push_back(id);
    }
  }
  for (const auto& id : removed) yaml::DeleteMapKey(*parameters, id);
}

void relocateFunctions(const yaml::Document& doc, const StageInfo& info) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources)
    templateError(platform::Sprintf("Failed to find resources in template: %s\n", resources.error().message),
                  resources.error().message);
  if (!*resources) return;
  std::string prefix = deploymentPrefix(info);
  for (const auto& [id, value] : **resources) {
    auto resource = yaml::GetMapMapping(*resources, id);
    if (!resource)
      templateError(platform::Sprintf("Failed to get resource '%s': %s\n", id, resource.error().message),
                    resource.error().message);
    auto type = yaml::GetMapString(*resource, "Type");
    if (!type || *type != "AWS::Lambda::Function") continue;

    auto properties = yaml::GetMapMapping(*resource, "Properties");
    if (!properties)
      templateError(platform::Sprintf("Failed to get '%s' Properties: %s\n", id, properties.error().message),
                    properties.error().message);
    auto code = yaml::GetMapMapping(*properties, "Code");
    if (!code)
      templateError(platform::Sprintf("Failed to get '%s' Properties.Code: %s\n", id, code.error().message),
                    code.error().message);
    auto metadata = yaml::GetMapMapping(*resource, "Metadata");
    if (!metadata)
      templateError(platform::Sprintf("Failed to get '%s' Metadata: %s\n", id, metadata.error().message),
                    metadata.error().message);
    if (!*code) {
      std::string message = platform::Sprintf("Template does not have a Properties.Code map for '%s'\n", id);
      templateError(message, message);
    }

    auto assetPath = yaml::GetMapString(*metadata, "aws:asset:path");
    // Inline code and container images have no asset to upload.
    if (!assetPath || assetPath->empty()) {
      debug(info, platform::Sprintf("buildCDK: %s has no asset, left as it is", id));
      continue;
    }
    std::string key = prefix + *assetPath;
    yaml::SetMapString(**code, "S3Bucket", info.S3BucketName);
    yaml::SetMapString(**code, "S3Key", key);
    debug(info, platform::Sprintf("Updated %s", id));
    debug(info, platform::Sprintf(" -> Bucket = %s", info.S3BucketName));
    debug(info, platform::Sprintf(" -> Key = %s", key));
  }
}

}  // namespace

void buildCDK(const StageInfo& info) {
  utils::Cmd cmd = utils::execWrapper->Command("cdk", {"synth", "-o", std::string(buildDir), info.TemplatePath});
  cmd.Stdout = utils::ChildOutput::Null();
  fatal::Fprintf(stdout, "%s\n", commandLine(cmd));
  ToolResult r = runTool(cmd);
  if (!r.status.ok()) buildError("cdk synth failed", "Build", r.status.error().message, r.stderrText);

  std::string built = joinPath(buildDir, info.TemplatePath + ".template.json");
  debug(info, platform::Sprintf("buildCDK: template path = %s\n", built));
  updateCDKTemplate(built, info);
}

void updateCDKTemplate(const std::string& built, const StageInfo& info) {
  auto doc = buildutils::LoadTemplate(built);
  if (!doc) handleBuildError(doc.error().message, "Failed to load template '%s'", built);

  removeParameters(*doc, info);
  relocateFunctions(*doc, info);
  buildutils::WriteTemplate(*doc, built);
}

}  // namespace buildV2
