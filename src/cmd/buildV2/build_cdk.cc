// The CDK build: cdk synth, then the template deploys through the assets
// bucket instead of the CDK's bootstrap resources.
#include <set>
#include <string>
#include <vector>

#include "cmd/buildutils/template_io.h"
#include "cmd/buildV2/build.h"
#include "cmd/buildV2/tool_process.h"
#include "cmd/buildV2/work_dir.h"
#include "cmd/buildutils/template_rules.h"
#include "fatal/fatal.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

[[noreturn]] void templateError(const std::string& message, const std::string& err) {
  buildError(message, "Build", err, "");
}

// The names the document refers to with Ref or inside an Fn::Sub text
// (conditions and rules included).
void collectReferences(const yaml::Document& v, std::set<std::string>& names) {
  if (v.IsList()) {
    for (const auto& item : v.AsList()) collectReferences(item, names);
    return;
  }
  if (!v.IsMap()) return;
  for (const auto& [key, value] : v.AsMap()) {
    if (key == "Ref" && value.IsString()) names.insert(value.AsString());
    const yaml::Document* text = &value;
    if (key == "Fn::Sub" && value.IsList() && !value.AsList().empty()) text = &value.AsList()[0];
    if (key == "Fn::Sub" && text->IsString()) {
      const std::string& sub = text->AsString();
      for (size_t at = sub.find("${"); at != std::string::npos; at = sub.find("${", at + 2)) {
        size_t end = sub.find_first_of(".}", at + 2);
        if (end != std::string::npos && sub[at + 2] != '!') names.insert(sub.substr(at + 2, end - at - 2));
      }
    }
    collectReferences(value, names);
  }
}

// Parameters without a default (the asset parameters of the tool among
// them) would have no value at deployment and go, unless the template
// still refers to them: removing those would leave the reference dangling.
// A text, number or truth value is a default.
void removeParameters(const yaml::Document& doc, const StageInfo& info) {
  auto parameters = yaml::GetMapMapping(doc, "Parameters");
  if (!parameters)
    templateError(platform::Sprintf("Failed to find parameters in template: %s\n", parameters.error().message),
                  parameters.error().message);
  if (!*parameters) return;
  std::set<std::string> referred;
  if (doc.IsMap())
    for (const auto& [section, value] : doc.AsMap())
      if (section != "Parameters") collectReferences(value, referred);
  std::vector<std::string> removed;
  for (const auto& [id, value] : **parameters) {
    auto parameter = yaml::GetMapMapping(*parameters, id);
    if (!parameter)
      templateError(platform::Sprintf("Failed to get parameter '%s': %s\n", id, parameter.error().message),
                    parameter.error().message);
    auto def = buildutils::parameterDefault(*parameter);
    if (def && *def) {
      debug(info, platform::Sprintf("buildCDK: NOT Deleting parameter %s, default = %s", id, **def));
    } else if (referred.count(id)) {
      debug(info, platform::Sprintf("buildCDK: NOT Deleting parameter %s, referred to", id));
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

// The construct path of a nested stack's resource without the parts the
// CDK adds: "App/Inner.NestedStack/Inner.NestedStackResource" is App/Inner.
std::string nestedStackName(const std::string& cdkPath) {
  size_t at = cdkPath.find(".NestedStack/");
  return at == std::string::npos ? cdkPath : cdkPath.substr(0, at);
}

// A nested stack's template is an asset of the cloud assembly that only the
// CDK's own deployment uploads; the package stage puts none of them in the
// assets bucket, so the stack could never be created. Stop before any upload.
void refuseNestedStacks(const yaml::Document& doc, const StageInfo& info) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources || !*resources) return;
  for (const auto& [id, resource] : **resources) {
    auto type = yaml::GetMapString(resource, "Type");
    if (!type || *type != "AWS::CloudFormation::Stack") continue;
    auto metadata = yaml::GetMapMapping(resource, "Metadata");
    if (!metadata || !*metadata) continue;
    auto asset = yaml::GetMapString(*metadata, "aws:asset:path");
    if (!asset || asset->empty()) continue;
    auto cdkPath = yaml::GetMapString(*metadata, "aws:cdk:path");
    std::string name = cdkPath && !cdkPath->empty() ? nestedStackName(*cdkPath) : id;
    std::string message = platform::Sprintf(
        "CDK stack '%s' has the nested stack '%s' (resource %s), which local deployments do not support",
        info.TemplatePath, name, id);
    templateError(message, "the nested stack's template " + *asset + " would never be uploaded");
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

  refuseNestedStacks(*doc, info);
  // After the functions point at the assets bucket: what the tool's own
  // code locations referred to no longer counts.
  relocateFunctions(*doc, info);
  removeParameters(*doc, info);
  buildutils::WriteTemplate(*doc, built);
}

}  // namespace buildV2
