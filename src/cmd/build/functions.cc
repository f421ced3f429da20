#include "cmd/build/functions.h"

#include "aws/s3.h"
#include "cmd/build/runner.h"
#include "cmd/build/sam_tool.h"
#include "fatal/fatal.h"
#include "platform/digest.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace build {

std::vector<SavedEdgeFunction> savedEdgeFunctions;

std::string workCopyPath(const std::string& templatePath) {
  if (templatePath.rfind(".corbelix", 0) == 0) return templatePath;
  return platform::CleanPath(".corbelix/" + templatePath);
}

std::string nestedBuildCopyPath(const std::string& resourcePath) {
  std::string rest = resourcePath.substr(resourcePath.empty() || resourcePath[0] != '/' ? 0 : 1);
  return platform::CleanPath(".aws-sam/build/" + rest + "/template.yaml");
}

std::string joinResourcePath(const std::string& resourcePath, const std::string& id) {
  if (resourcePath.empty()) return platform::CleanPath(id);
  return platform::CleanPath(resourcePath + "/" + id);
}

yaml::Document loadPhaseTemplate(const std::string& phase, const std::string& path) {
  auto doc = yaml::LoadTemplate(path);
  if (!doc.ok()) buildError(platform::Sprintf("Failed to load template '%s'", path), phase, doc.error().message, "");
  return *doc;
}

void forEachResource(const std::string& phase, const yaml::Document& doc,
                     const std::function<void(const std::string&, const yaml::Document&, const std::string&)>& fn) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources.ok()) buildError("Failed to fetch 'Resources'", phase, resources.error().message, "");
  if (!*resources) return;
  for (auto& [id, resource] : **resources) {
    auto type = yaml::GetMapString(resource, "Type");
    if (!type.ok()) buildError(platform::Sprintf("Cannot get Type for resource '%s'", id), phase, type.error().message, "");
    debugLine("Checking resource " + id + " type = " + *type);
    fn(id, resource, *type);
  }
}

void uploadPackagedTemplate(const std::string& phase, const StageInfo& stage, const aws::Session& session) {
  std::string path = packagedTemplatePath;
  auto bytes = platform::ReadRegularFile(path);
  if (!bytes.ok())
    buildError(platform::Sprintf("Failed to open template at '%s'", path), phase, bytes.error().message, "");
  std::string hash = platform::Hex(platform::Md5(*bytes));
  debugLine(platform::Sprintf("Template hash = %s\n", hash));
  std::string key = deploymentPrefix(stage) + hash + ".template";
  debugLine("uploading template to " + stage.S3BucketName + "/" + key);
  aws::PutObjectInput put;
  put.Bucket = stage.S3BucketName;
  put.Key = key;
  put.Body = std::move(*bytes);
  put.ServerSideEncryption = aws::KmsServerSideEncryption;
  put.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto out = aws::S3(session).PutObject(put);
  if (!out.ok()) buildError("Failed to upload template to S3", phase, out.error().message, "");
}

}  // namespace build
