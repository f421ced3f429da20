// The Package stage of a CDK app: every file asset of the stack uploaded as
// the CDK publishes it (a folder zipped, a file as it is) under the keys the
// build stage gave it, the nested templates under their MD5s, then the
// packaged copy of the synthesized template and the deployment information.
#include <map>
#include <set>

#include "buildV2/cdk_assets.h"
#include "buildV2/package.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_tool.h"
#include "buildutils/template_io.h"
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

void uploadArchive(aws::S3& s3, const StageInfo& info, const std::string& name, const std::string& file,
                   const std::string& key) {
  debug(info, platform::Sprintf("Uploading %s to Bucket: '%s' with key '%s'", name, info.S3BucketName, key));
  platform::Result<std::string> body = platform::ReadRegularFile(file);
  if (!body)
    handlePackageError(body.error().message, "Failed to open archive for upload '%s': %s", file, body.error().message);
  platform::Status put = ::buildutils::putEncrypted(s3, info.S3BucketName, key, std::move(*body));
  if (!put.ok())
    handlePackageError(put.error().message, "Failed to upload deployment package '%s': %s", file, put.error().message);
  debug(info, " --> Done");
}

// A zip archive of the folder beside it; the archive's path.
std::string archiveOf(const std::string& folder, const StageInfo& info) {
  const std::string archive = folder + ".zip";
  debug(info, platform::Sprintf("Creating '%s'", archive));
  platform::Status zipped = utils::CreateZip(folder, archive);
  if (!zipped.ok())
    handlePackageError(zipped.error().message, "Failed to create archive '%s': %s", archive, zipped.error().message);
  return archive;
}

// The templates of the stack's tree, nested ones first: each nested
// template's packaged copy goes up under its MD5, and its parent's
// TemplateURL names that object as `aws cloudformation package` writes it.
// The template files met go into seen.
class NestedTemplates {
 public:
  NestedTemplates(const StageInfo& info, aws::S3& s3) : info_(info), s3_(s3) {}

  void package(const std::string& path, const std::string& packaged) {
    seen.insert(path);
    auto doc = buildutils::LoadTemplate(path);
    if (!doc) handlePackageError(doc.error().message, "Failed to load template '%s': %s\n", path, doc.error().message);
    auto resources = yaml::GetMapMapping(*doc, "Resources");
    if (resources && *resources)
      for (const auto& [id, resource] : **resources) {
        if (cdkNestedTemplate(resource).empty()) continue;
        auto properties = yaml::GetMapMapping(resource, "Properties");
        if (!properties || !*properties) continue;
        auto location = yaml::GetMapString(*properties, "TemplateURL");
        if (!location || location->find("://") != std::string::npos) continue;
        yaml::SetMapString(**properties, "TemplateURL", urlOf(joinPath(pathDir(path), *location)));
      }
    buildutils::WriteTemplate(*doc, packaged);
  }

  std::set<std::string> seen;

 private:
  std::string urlOf(const std::string& nested) {
    if (auto it = urls_.find(nested); it != urls_.end()) return it->second;
    if (seen.count(nested))
      handlePackageError("the template is nested in itself", "Failed to load template '%s': %s\n", nested,
                         "the template is nested in itself");
    const std::string packaged = joinPath(pathDir(nested), "packaged-" + pathBase(nested));
    package(nested, packaged);
    const std::string key = uploadTemplate(packaged, info_.S3BucketName, deploymentPrefix(info_), s3_, info_);
    return urls_[nested] =
               "https://s3." + info_.Region + ".amazonaws.com/" + info_.S3BucketName + "/" + key;
  }

  const StageInfo& info_;
  aws::S3& s3_;
  std::map<std::string, std::string> urls_;
};

}  // namespace

void packageCDKStage(const StageInfo& info) {
  const CdkStack stack = builtCdkStack(info.TemplatePath, "Package");
  const std::string& tmpl = stack.templateFile;
  debug(info, platform::Sprintf("packageCDKStage: template path = %s\n", tmpl));
  auto doc = buildutils::LoadTemplate(tmpl);
  if (!doc) handlePackageError(doc.error().message, "Failed to load template '%s': %s\n", tmpl, doc.error().message);
  std::map<std::string, std::string> assets = assetsByKey(*doc, info);
  auto listed = loadCdkAssets(stack);
  if (!listed)
    handlePackageError(listed.error().message, "Failed to read the asset manifest '%s': %s\n",
                       stack.assetManifest.empty() ? stack.metadataFile : stack.assetManifest,
                       listed.error().message);

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::S3 s3(*session);
  const std::string prefix = deploymentPrefix(info);
  const std::string packaged = packagedCdkTemplate(stack);
  NestedTemplates templates(info, s3);
  templates.package(tmpl, packaged);

  // The templates of the tree went up as templates; every other file asset
  // goes up under each of its keys, as the CDK publishes it.
  for (const auto& asset : listed->files) {
    const std::string source = joinPath(stack.assemblyDir, asset.sourcePath);
    if (templates.seen.count(source)) continue;
    std::string file = source;
    if (asset.packaging == "zip")
      file = archiveOf(source, info);
    else if (asset.packaging != "file")
      handlePackageError("unknown packaging '" + asset.packaging + "'", "Failed to create archive '%s': %s", source,
                         "unknown packaging '" + asset.packaging + "'");
    for (const auto& key : asset.objectKeys) {
      assets.erase(prefix + key);
      uploadArchive(s3, info, asset.sourcePath, file, prefix + key);
    }
  }
  // Code assets the manifest does not list are folders, zipped.
  for (const auto& [key, assetPath] : assets)
    uploadArchive(s3, info, assetPath, archiveOf(joinPath(stack.assemblyDir, assetPath), info), key);

  // Named by the digest of the copy, which the change set stage computes.
  uploadTemplate(packaged, info.S3BucketName, prefix, s3, info);
  uploadDeploymentInfo(tmpl, info.S3BucketName, prefix, s3);
}

}  // namespace buildV2
