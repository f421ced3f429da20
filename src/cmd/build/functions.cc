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

yaml::Document loadPhaseTemplate(const BuildRun& run, const std::string& phase, const std::string& path) {
  auto doc = yaml::LoadTemplate(path);
  if (!doc.ok())
    buildError(run, platform::Sprintf("Failed to load template '%s'", path), phase, doc.error().message, "");
  return *doc;
}

std::optional<ResourceScanError> scanResources(const yaml::Document& doc, const DebugPrinter& debug,
                                               const ResourceVisitor& fn) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources.ok()) return ResourceScanError{"", resources.error().message};
  if (!*resources) return std::nullopt;
  for (auto& [id, resource] : **resources) {
    auto type = yaml::GetMapString(resource, "Type");
    if (!type.ok()) return ResourceScanError{id, type.error().message};
    debug("Checking resource " + id + " type = " + *type);
    fn(id, resource, *type);
  }
  return std::nullopt;
}

platform::Result<std::optional<yaml::Document>> takeEdgeFunction(const std::string& id, const yaml::Document& resource,
                                                                 const DebugPrinter& debug) {
  debug("found an edge function: " + id);
  yaml::SetMapString(resource.AsMap(), "Type", "AWS::Serverless::Function");
  auto props = yaml::GetMapMapping(resource, "Properties");
  if (!props.ok()) return props.error();
  if (!*props) {
    debug(platform::Sprintf("Skipping '%s', which has no properties\n", id));
    return std::optional<yaml::Document>();
  }
  auto it = (*props)->find("ServiceToken");
  yaml::Document token = it == (*props)->end() ? yaml::Document() : it->second;
  yaml::DeleteMapKey(*props, "ServiceToken");
  return std::optional<yaml::Document>(std::move(token));
}

platform::Result<CodeCopy> planCodeCopy(std::string_view codeUri, const std::string& bucketUsEast1,
                                        const std::string& keyPrefix) {
  if (codeUri.substr(0, 5) != "s3://" || codeUri.size() <= 5)
    return platform::Result<CodeCopy>::Fail(platform::Sprintf("CodeUri %q is not an S3 location", codeUri));
  CodeCopy copy;
  copy.source = std::string(codeUri.substr(5));
  copy.bucket = bucketUsEast1;
  copy.key = keyPrefix + std::string(codeUri.substr(codeUri.rfind('/') + 1));
  copy.location = platform::Sprintf("s3://%s/%s", copy.bucket, copy.key);
  return copy;
}

platform::Status copyCodePackage(const CodeCopy& copy, const aws::Session& session) {
  aws::CopyObjectInput in;
  in.CopySource = copy.source;
  in.Bucket = copy.bucket;
  in.Key = copy.key;
  in.ServerSideEncryption = aws::KmsServerSideEncryption;
  in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  auto out = aws::S3(session.WithRegion("us-east-1")).CopyObject(in);
  if (!out.ok()) return out.error();
  return platform::Status::Ok();
}

void forEachResource(const BuildRun& run, const std::string& phase, const yaml::Document& doc,
                     const ResourceVisitor& fn) {
  auto failed = scanResources(
      doc, [&run](const std::string& text) { debugLine(run, text); }, fn);
  if (!failed) return;
  if (failed->id.empty()) buildError(run, "Failed to fetch 'Resources'", phase, failed->cause, "");
  buildError(run, platform::Sprintf("Cannot get Type for resource '%s'", failed->id), phase, failed->cause, "");
}

void uploadPackagedTemplate(const BuildRun& run, const std::string& phase, const StageInfo& stage,
                            const aws::Session& session) {
  std::string path = packagedTemplatePath;
  auto bytes = platform::ReadRegularFile(path);
  if (!bytes.ok())
    buildError(run, platform::Sprintf("Failed to open template at '%s'", path), phase, bytes.error().message, "");
  std::string hash = platform::Hex(platform::Md5(*bytes));
  debugLine(run, platform::Sprintf("Template hash = %s\n", hash));
  std::string key = deploymentPrefix(stage) + hash + ".template";
  debugLine(run, "uploading template to " + stage.S3BucketName + "/" + key);
  aws::S3 s3(session);
  auto put = putEncrypted(s3, stage.S3BucketName, key, std::move(*bytes));
  if (!put.ok()) buildError(run, "Failed to upload template to S3", phase, put.error().message, "");
}

}  // namespace build
