// The CDK build: cdk synth, then the template deploys through the assets
// bucket instead of the CDK's bootstrap resources.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "buildutils/template_io.h"
#include "buildV2/build.h"
#include "buildV2/cdk_assets.h"
#include "buildV2/tool_process.h"
#include "buildV2/work_dir.h"
#include "buildutils/template_rules.h"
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
    if (key == "Ref" && value.IsString()) names.insert(std::string(value.AsString()));
    const yaml::Document* text = &value;
    if (key == "Fn::Sub" && value.IsList() && !value.AsList().empty()) text = &value.AsList()[0];
    if (key == "Fn::Sub" && text->IsString()) {
      const std::string_view sub = text->AsString();
      for (size_t at = sub.find("${"); at != std::string::npos; at = sub.find("${", at + 2)) {
        size_t end = sub.find_first_of(".}", at + 2);
        if (end != std::string::npos && sub[at + 2] != '!') names.insert(std::string(sub.substr(at + 2, end - at - 2)));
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
    } else if (referred.count(id.str())) {
      debug(info, platform::Sprintf("buildCDK: NOT Deleting parameter %s, referred to", id));
    } else {
      debug(info, platform::Sprintf("buildCDK: Deleting parameter %s", id));
      removed.push_back(id.str());
    }
  }
  for (const auto& id : removed) yaml::DeleteMapKey(*parameters, id);
}

// Functions whose code asset the manifest does not list (the legacy
// synthesizer's asset parameters) take the asset's path as their key.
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
    // What the asset manifest names points at the assets bucket already.
    auto moved = yaml::GetMapString(*code, "S3Key");
    std::string key;
    if (moved && moved->rfind(prefix, 0) == 0) {
      key = *moved;
    } else {
      key = prefix + *assetPath;
      yaml::SetMapString(**code, "S3Bucket", info.S3BucketName);
      yaml::SetMapString(**code, "S3Key", key);
    }
    debug(info, platform::Sprintf("Updated %s", id));
    debug(info, platform::Sprintf(" -> Bucket = %s", info.S3BucketName));
    debug(info, platform::Sprintf(" -> Key = %s", key));
  }
}

// What cdk synth leaves for the CDK's own deployment to build (container
// images, files a command makes) the assets bucket cannot take: stop before
// any upload.
void refuseUnbuildableAssets(const CdkAssets& assets, const StageInfo& info) {
  std::string message;
  if (!assets.images.empty())
    message = platform::Sprintf("CDK stack '%s' has the container image asset '%s', which Docker builds",
                                info.TemplatePath, assets.images.front());
  for (const auto& file : assets.files)
    if (message.empty() && file.sourcePath.empty())
      message = platform::Sprintf("CDK stack '%s' has the asset '%s', which a build command makes", info.TemplatePath,
                                  file.displayName);
  if (!message.empty()) templateError(message, "local deployments cannot build it");
}

// One template of the stack's tree: its assets point at the assets bucket
// and its nested stacks at their templates beside it, as a project's own
// nested stacks do; the nested templates follow, each once.
void updateStackTemplate(const std::string& path, const CdkAssets& assets, const StageInfo& info,
                         std::set<std::string>& seen, std::vector<std::pair<std::string, yaml::Document>>& out) {
  auto doc = buildutils::LoadTemplate(path);
  if (!doc) handleBuildError(doc.error().message, "Failed to load template '%s'", path);
  repointCdkAssets(*doc, assets, deploymentPrefix(info), info);
  // After the functions point at the assets bucket: what the tool's own
  // code locations referred to no longer counts.
  relocateFunctions(*doc, info);
  const bool top = out.empty();
  out.emplace_back(path, *doc);
  if (top) removeParameters(*doc, info);

  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (!resources || !*resources) return;
  for (const auto& [id, resource] : **resources) {
    std::string nested = cdkNestedTemplate(resource);
    if (nested.empty()) continue;
    auto properties = yaml::GetMapMapping(resource, "Properties");
    if (!properties || !*properties)
      templateError(platform::Sprintf("Failed to get '%s' Properties\n", id), "the nested stack has no Properties");
    yaml::SetMapString(**properties, "TemplateURL", nested);
    debug(info, platform::Sprintf("buildCDK: nested stack %s -> %s", id, nested));
    std::string child = joinPath(pathDir(path), nested);
    if (seen.insert(child).second) updateStackTemplate(child, assets, info, seen, out);
  }
}

}  // namespace

void buildCDK(const StageInfo& info) {
  utils::Cmd cmd = utils::execWrapper->Command("cdk", {"synth", "-o", std::string(buildDir), info.TemplatePath});
  cmd.Stdout = utils::ChildOutput::Null();
  fatal::Fprintf(stdout, "%s\n", commandLine(cmd));
  ToolResult r = runTool(cmd);
  if (!r.status.ok()) buildError("cdk synth failed", "Build", r.status.error().message, r.stderrText);

  // The stack's files wherever the app puts the stack (under a stage, under
  // any construct), as the cloud assembly names them.
  CdkStack stack = builtCdkStack(info.TemplatePath, "Build");
  debug(info, platform::Sprintf("buildCDK: template path = %s\n", stack.templateFile));
  updateCDKTemplate(stack, info);
}

void updateCDKTemplate(const CdkStack& stack, const StageInfo& info) {
  const std::string& built = stack.templateFile;
  auto assets = loadCdkAssets(stack);
  if (!assets)
    handleBuildError(assets.error().message, "Failed to read the asset manifest of '%s'", info.TemplatePath);
  refuseUnbuildableAssets(*assets, info);
  std::set<std::string> seen{built};
  std::vector<std::pair<std::string, yaml::Document>> rewritten;
  updateStackTemplate(built, *assets, info, seen, rewritten);
  // Written once every template of the tree could be rewritten.
  for (const auto& [path, doc] : rewritten) buildutils::WriteTemplate(doc, path);
}

}  // namespace buildV2
