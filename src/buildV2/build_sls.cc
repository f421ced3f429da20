// The Serverless Framework build: sls package, then the template deploys
// through the assets bucket instead of the framework's own bucket.
#include <filesystem>
#include <system_error>

#include "buildutils/template_io.h"
#include "buildV2/build.h"
#include "buildV2/tool_process.h"
#include "buildV2/work_dir.h"
#include "buildutils/code_mirror.h"
#include "fatal/fatal.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

[[noreturn]] void templateError(const std::string& message, const std::string& err) {
  buildError(message, "Build", err, "");
}

std::string stageName(const StageInfo& info) {
  if (!info.EphemeralID.empty() && info.EphemeralID != "-") return info.EphemeralID;
  return info.EnvironmentName;
}

}  // namespace

void DeleteSLSDeploymentBucket(const yaml::Document& tmpl) {
  auto resources = yaml::GetMapMapping(tmpl, "Resources");
  if (!resources)
    templateError(platform::Sprintf("Failed to get Resources in template: %s\n", resources.error().message),
                  resources.error().message);
  yaml::DeleteMapKey(*resources, "ServerlessDeploymentBucket");
  yaml::DeleteMapKey(*resources, "ServerlessDeploymentBucketPolicy");

  auto outputs = yaml::GetMapMapping(tmpl, "Outputs");
  if (!outputs)
    templateError(platform::Sprintf("Failed to get Outputs in template: %s\n", outputs.error().message),
                  outputs.error().message);
  yaml::DeleteMapKey(*outputs, "ServerlessDeploymentBucketName");
}

void buildSLS(const StageInfo& info) {
  std::string stage = stageName(info);
  debug(info, platform::Sprintf("buildSLS: stage name = %s\n", stage));

  // The framework packages the whole service directory, the work folder
  // with earlier packages in it too: it runs in a mirror without it, and
  // writes into the work folder from there. Paths that leave the service
  // folder (a shared layer, ${file(../config.yml)}) lead from the mirror
  // where they lead from the service folder.
  buildutils::CodeMirrors mirrors;
  auto mirror = buildutils::MirrorInItsTree(mirrors, ".");
  if (!mirror) buildError("Failed to keep the work folder out of the service's package", "Build",
                          mirror.error().message, "");
  std::error_code ec;
  std::string output = std::filesystem::absolute(std::string(buildDir), ec).string();
  if (ec) buildError("Failed to find the build directory", "Build", ec.message(), "");
  utils::Cmd cmd = utils::execWrapper->Command(
      "sls", {"package", "--stage", stage, "--region", info.Region, "--config", info.TemplatePath, "-p", output});
  cmd.Dir = *mirror;
  cmd.Stdout = utils::ChildOutput::Inherit();
  fatal::Fprintf(stdout, "%s\n", commandLine(cmd));
  ToolResult r = runTool(cmd);
  // What sls made lies in the build directory; what the service names in
  // its own folder is taken from there.
  platform::Status removed = buildutils::RemoveTreeMirrors();
  if (!r.status.ok()) buildError("sls package failed", "Build", r.status.error().message, r.stderrText);
  if (!removed.ok()) buildError("Failed to remove the service's mirror", "Build", removed.error().message, "");

  std::string built = joinPath(buildDir, "cloudformation-template-update-stack.json");
  debug(info, platform::Sprintf("buildSLS: template path = %s\n", built));
  updateSLSTemplate(built, info);
}

void updateSLSTemplate(const std::string& built, const StageInfo& info) {
  auto doc = buildutils::LoadTemplate(built);
  if (!doc) handleBuildError(doc.error().message, "Failed to load template '%s'", built);

  DeleteSLSDeploymentBucket(*doc);

  std::string prefix = deploymentPrefix(info);
  auto resources = yaml::GetMapMapping(*doc, "Resources");
  if (resources && *resources) {
    for (const auto& [id, value] : **resources) {
      auto resource = yaml::GetMapMapping(*resources, id);
      if (!resource)
        templateError(platform::Sprintf("Failed to get resource '%s': %s\n", id, resource.error().message),
                      resource.error().message);
      if (!*resource) continue;
      std::string location = slsCodeProperty(yaml::GetMapString(*resource, "Type"));
      if (location.empty()) continue;

      auto properties = yaml::GetMapMapping(*resource, "Properties");
      if (!properties)
        templateError(platform::Sprintf("Failed to get '%s' Properties: %s\n", id, properties.error().message),
                      properties.error().message);
      auto code = yaml::GetMapMapping(*properties, location);
      if (!code)
        templateError(
            platform::Sprintf("Failed to get '%s' Properties.%s: %s\n", id, location, code.error().message),
            code.error().message);
      auto key = yaml::GetMapStringExists(*code, "S3Key");
      if (!*code || !key || !*key) {
        std::string message = platform::Sprintf("Template does not have a S3Key string for '%s'\n", id);
        templateError(message, message);
      }

      const std::string& oldKey = **key;
      size_t slash = oldKey.rfind('/');
      std::string newKey = prefix + (slash == std::string::npos ? oldKey : oldKey.substr(slash + 1));
      yaml::SetMapString(**code, "S3Bucket", info.S3BucketName);
      yaml::SetMapString(**code, "S3Key", newKey);
      debug(info, platform::Sprintf("Updated %s", id));
      debug(info, platform::Sprintf(" -> Bucket = %s", info.S3BucketName));
      debug(info, platform::Sprintf(" -> Key = %s", newKey));
    }
  }

  buildutils::WriteTemplate(*doc, built);
}

std::string slsCodeProperty(const platform::Result<std::string>& type) {
  if (type && *type == "AWS::Lambda::Function") return "Code";
  if (type && *type == "AWS::Lambda::LayerVersion") return "Content";
  return "";
}

}  // namespace buildV2
