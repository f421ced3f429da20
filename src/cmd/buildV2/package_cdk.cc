// The Package stage of a CDK app: a zip archive of each function's code
// asset, uploaded under the key the build stage gave it, then the packaged
// copy of the synthesized template and the deployment information.
#include <map>

#include "cmd/buildV2/package.h"
#include "cmd/buildV2/runner.h"
#include "cmd/buildV2/work_dir.h"
#include "cmd/buildutils/sam_tool.h"
#include "cmd/buildutils/template_io.h"
#include "platform/read_file.h"
#include "utils/zip.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

// The code asset of each function by its S3 key. Functions without an
// asset (inline code, images) have nothing to upload.
std::map<std::string, std::string> assetsByKey(const yaml::Document& doc, const StageInfo& info) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources)
    handlePackageError(resources.error().message, "Failed to find resources in template: %s\n",
                       resources.error().message);
  std::map<std::string, std::string> assets;
  if (!*resources) return assets;
  for (const auto& [id, value] : **resources) {
    auto resource = yaml::GetMapMapping(*resources, id);
    if (!resource)
      handlePackageError(resource.error().message, "Failed to get resource '%s': %s\n", id, resource.error().message);
    auto type = yaml::GetMapString(*resource, "Type");
    if (!type || *type != "AWS::Lambda::Function") continue;
    auto properties = yaml::GetMapMapping(*resource, "Properties");
    if (!properties)
      handlePackageError(properties.error().message, "Failed to get '%s' Properties: %s\n", id,
                         properties.error().message);
    auto code = yaml::GetMapMapping(*properties, "Code");
    if (!code)
      handlePackageError(code.error().message, "Failed to get '%s' Properties.Code: %s\n", id, code.error().message);
    auto key = yaml::GetMapString(*code, "S3Key");
    auto metadata = yaml::GetMapMapping(*resource, "Metadata");
    if (!metadata)
      handlePackageError(metadata.error().message, "Failed to get '%s' Metadata: %s\n", id, metadata.error().message);
    auto assetPath = yaml::GetMapString(*metadata, "aws:asset:path");
    if (!key || key->empty() || !assetPath || assetPath->empty()) {
      debug(info, platform::Sprintf("packageCDKStage: %s has no code asset to upload", id));
      continue;
    }
    assets.emplace(*key, *assetPath);
  }
  return assets;
}

}  // namespace

void packageCDKStage(const StageInfo& info) {
  const std::string tmpl = cdkTemplate(info);
  debug(info, platform::Sprintf("packageCDKStage: template path = %s\n", tmpl));
  auto doc = buildutils::LoadTemplate(tmpl);
  if (!doc) handlePackageError(doc.error().message, "Failed to load template '%s': %s\n", tmpl, doc.error().message);
  std::map<std::string, std::string> assets = assetsByKey(*doc, info);

  const std::string packaged = packagedCdkTemplate(info);
  buildutils::WriteTemplate(*doc, packaged);

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::S3 s3(*session);
  for (const auto& [key, assetPath] : assets) {
    const std::string asset = joinPath(buildDir, assetPath);
    const std::string archive = asset + ".zip";
    debug(info, platform::Sprintf("Creating '%s'", archive));
    platform::Status zipped = utils::CreateZip(asset, archive);
    if (!zipped.ok())
      handlePackageError(zipped.error().message, "Failed to create archive '%s': %s", archive,
                         zipped.error().message);
    debug(info, platform::Sprintf("Uploading %s to Bucket: '%s' with key '%s'", assetPath, info.S3BucketName, key));
    platform::Result<std::string> body = platform::ReadRegularFile(archive);
    if (!body)
      handlePackageError(body.error().message, "Failed to open archive for upload '%s': %s", archive,
                         body.error().message);
    platform::Status put = ::buildutils::putEncrypted(s3, info.S3BucketName, key, std::move(*body));
    if (!put.ok())
      handlePackageError(put.error().message, "Failed to upload deployment package '%s': %s", archive,
                         put.error().message);
    debug(info, " --> Done");
  }

  // Named by the digest of the copy, which the change set stage computes.
  const std::string prefix = deploymentPrefix(info);
  uploadTemplate(packaged, info.S3BucketName, prefix, s3, info);
  uploadDeploymentInfo(tmpl, info.S3BucketName, prefix, s3);
}

}  // namespace buildV2
