// The restoration after packaging: the saved edge functions become custom
// resources again in the packaged templates, their code copied to
// us-east-1, and each changed template uploaded under its new name.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "buildV2/actions.h"
#include "buildV2/edge_functions.h"
#include "buildV2/work_dir.h"
#include "buildutils/functions.h"
#include "buildutils/template_io.h"
#include "platform/digest.h"
#include "platform/format.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "yaml/nested.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

void restoreTemplate(const std::string& resourcePath, const std::string& location, const yaml::List& saved,
                     const StageInfo& info, const aws::Session& session, ModifiedHashes& modifiedHashes) {
  const buildutils::DebugPrinter say = [&info](const std::string& text) { debug(info, text); };
  std::string packaged = packagedTemplateFile(resourcePath, location, info.UseSamNested);
  auto doc = buildutils::LoadTemplate(packaged);
  if (!doc.ok()) edgeError(platform::Sprintf("Failed to load template '%s'", packaged), doc.error().message);
  bool changed = false;
  auto failed = buildutils::scanResources(
      *doc, say, [&](const std::string& id, const yaml::Document& resource, const std::string& type) {
        if (type == "AWS::Serverless::Application" || type == "AWS::CloudFormation::Stack") {
          if (maybeUpdateNestedStackResource(id, resource, modifiedHashes)) changed = true;
          return;
        }
        if (type != "AWS::Serverless::Function") return;
        auto token = getSavedServiceToken(id, location, saved);
        if (!token) return;
        auto props = yaml::GetMapMapping(resource, "Properties");
        if (!props.ok()) edgeError(platform::Sprintf("Failed to get Properties for '%s'", id), props.error().message);
        if (!*props) edgeError(platform::Sprintf("Failed to get Properties for '%s'", id), "the resource has none");
        yaml::SetMapInterface(**props, "ServiceToken", *token);
        yaml::SetMapString(resource.AsMap(), "Type", "Custom::CorbelixEdgeFunction");
        auto codeUri = yaml::GetMapStringExists(*props, "CodeUri");
        if (!codeUri.ok() || !*codeUri)
          edgeError(platform::Sprintf("Failed to get Properties.CodeUri for '%s'", id),
                    codeUri.ok() ? "it is missing or no text" : codeUri.error().message);
        if (info.Region != "us-east-1")
          yaml::SetMapString(**props, "CodeUri", copyFunctionCodeToUsEast1(**codeUri, info, session));
        changed = true;
      });
  if (failed && failed->id.empty()) edgeError("Failed to fetch Resources", failed->cause);
  if (failed) edgeError(platform::Sprintf("Cannot get Type for resource '%s':", failed->id), failed->cause);
  if (!changed) return;

  std::string before = computeHash(packaged);
  buildutils::WriteTemplate(*doc, packaged);
  std::string after = computeHash(packaged);
  debug(info, "Previous template hash = " + platform::Hex(before));
  debug(info, "New template hash = " + platform::Hex(after));
  modifiedHashes[platform::Hex(before)] = platform::Hex(after);
  uploadModifiedTemplate(packaged, after, info, session, resourcePath == "/");
}

}  // namespace

void restoreEdgeFunctions(StageInfo& info) {
  debug(info, "buildV2.edgeFunctions.restoreEdgeFunctions");
  const std::string savedFile(savedEdgeFunctionsFile);
  struct stat st;
  if (::stat(savedFile.c_str(), &st) != 0) {
    if (errno == ENOENT) return debug(info, "restoreEdgeFunctions: no saved edge functions");
    edgeError(platform::Sprintf("Failed to stat '%s'", savedFile), std::strerror(errno));
  }
  auto saved = buildutils::LoadTemplate(savedFile);
  if (!saved.ok()) edgeError(platform::Sprintf("Failed to load '%s'", savedFile), saved.error().message);
  if (!saved->IsList()) edgeError(platform::Sprintf("Unexpected contents of '%s'", savedFile), std::nullopt);
  if (saved->AsList().empty()) return debug(info, "restoreEdgeFunctions: no saved edge functions");

  utils::AwsCreds creds = utils::GetAWSCreds();
  std::shared_ptr<aws::Session> session = utils::CreateAWSSession(creds, info.Region);
  // The sam tool's nesting builds and packages every use of a template on
  // its own; the program's own nesting packages a template once.
  std::set<std::string> restored;
  ModifiedHashes modifiedHashes;
  auto walked = yaml::ForEachNestedStack(
      joinPath(workDir, info.TemplatePath), false, [&](const std::string& resourcePath, const std::string& location) {
        if (!info.UseSamNested && !restored.insert(location).second) return;
        restoreTemplate(resourcePath, location, saved->AsList(), info, *session, modifiedHashes);
      });
  if (!walked.ok()) edgeError("", walked.error().message);
}

std::string packagedTemplateFile(const std::string& resourcePath, const std::string& location, bool useSamNested) {
  if (resourcePath == "/") return joinPath(workDir, "packaged-template.yaml");
  if (useSamNested) return joinPath(joinPath(buildDir, resourcePath.substr(1)), "packaged-template.yaml");
  // One file per template, under its own path: templates of one directory,
  // or one beside the root template, never share one. Logical IDs, which
  // name the build's other entries, have no "-".
  std::string prefix = std::string(workDir) + "/";
  std::string projectPath = location.compare(0, prefix.size(), prefix) == 0 ? location.substr(prefix.size()) : location;
  return joinPath(joinPath(buildDir, "packaged-templates"), projectPath);
}

std::optional<yaml::Document> getSavedServiceToken(const std::string& id, const std::string& location,
                                                   const yaml::List& saved) {
  for (const yaml::Document& item : saved) {
    auto resourceId = yaml::GetMapString(item, "resourceId");
    if (!resourceId.ok()) edgeError("Failed to get saved edge function resourceId", resourceId.error().message);
    if (*resourceId != id) continue;
    auto savedLocation = yaml::GetMapString(item, "location");
    if (!savedLocation.ok()) edgeError("Failed to get saved edge function location", savedLocation.error().message);
    if (*savedLocation != location) continue;
    auto it = item.AsMap().find("serviceToken");
    return it == item.AsMap().end() ? yaml::Document() : it->second;
  }
  return std::nullopt;
}

std::string copyFunctionCodeToUsEast1(const std::string& codeUri, const StageInfo& info, const aws::Session& session) {
  std::string prefix = platform::Sprintf("deployments/%s/%s/functions/", info.EnvironmentName, info.StackName);
  auto copy = buildutils::planCodeCopy(codeUri, info.S3BucketNameUsEast1, prefix);
  if (!copy.ok()) edgeError("Failed to copy deployment package", copy.error().message);
  debug(info, "copying deployment package to " + copy->bucket + "/" + copy->key);
  auto copied = buildutils::copyCodePackage(*copy, session);
  if (!copied.ok()) edgeError("Failed to copy deployment package", copied.error().message);
  return copy->location;
}

}  // namespace buildV2
