// The Package stage of a Serverless Framework service: the function and
// layer packages that sls package wrote, under the keys the build stage
// gave them, then the template and the deployment information.
#include <map>

#include "buildV2/build.h"
#include "buildV2/package.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_tool.h"
#include "buildutils/template_io.h"
#include "platform/read_file.h"
#include "yaml/paths.h"
#include "yaml/template.h"

namespace buildV2 {

namespace {

std::string removeAll(std::string text, const std::string& part) {
  if (part.empty()) return text;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

// The package of each code location by its S3 key: the key without the
// deployment prefix names the file in the build directory.
std::map<std::string, std::string> packagesByKey(const yaml::Document& doc, const std::string& prefix) {
  auto resources = yaml::GetMapMapping(doc, "Resources");
  if (!resources) handlePackageError(resources.error().message, "Failed to find 'Resources' in template");
  std::map<std::string, std::string> packages;
  if (!*resources) return packages;
  for (const auto& [id, value] : **resources) {
    auto resource = yaml::GetMapMapping(*resources, id);
    if (!resource)
      handlePackageError(resource.error().message, "Failed to get resource '%s': %s\n", id, resource.error().message);
    std::string location = slsCodeProperty(yaml::GetMapString(*resource, "Type"));
    if (location.empty()) continue;
    auto properties = yaml::GetMapMapping(*resource, "Properties");
    if (!properties)
      handlePackageError(properties.error().message, "Failed to get '%s' Properties: %s\n", id,
                         properties.error().message);
    auto code = yaml::GetMapMapping(*properties, location);
    if (!code)
      handlePackageError(code.error().message, "Failed to get '%s' Properties.%s: %s\n", id, location,
                         code.error().message);
    auto key = yaml::GetMapString(*code, "S3Key");
    std::string s3Key = key ? *key : "";
    packages.emplace(s3Key, removeAll(s3Key, prefix));
  }
  return packages;
}

}  // namespace

void packageSLSStage(const StageInfo& info) {
  const std::string tmpl = slsTemplate;
  debug(info, platform::Sprintf("packageSLSStage: template path = %s\n", tmpl));
  auto doc = buildutils::LoadTemplate(tmpl);
  if (!doc) handlePackageError(doc.error().message, "Failed to load template '%s'", tmpl);

  const std::string prefix = deploymentPrefix(info);
  std::map<std::string, std::string> packages = packagesByKey(*doc, prefix);

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::S3 s3(*session);
  for (const auto& [key, name] : packages) {
    std::string file = joinPath(buildDir, name);
    debug(info, platform::Sprintf("Uploading %s to Bucket: '%s' with key '%s'", name, info.S3BucketName, key));
    platform::Result<std::string> body = platform::ReadRegularFile(file);
    if (!body)
      handlePackageError(body.error().message, "Failed to open archive for upload '%s': %s", file,
                         body.error().message);
    platform::Status put = ::buildutils::putEncrypted(s3, info.S3BucketName, key, std::move(*body));
    if (!put.ok())
      handlePackageError(put.error().message, "Failed to upload deployment package '%s': %s", file,
                         put.error().message);
    debug(info, " --> Done");
  }

  uploadTemplate(tmpl, info.S3BucketName, prefix, s3, info);
  uploadDeploymentInfo(tmpl, info.S3BucketName, prefix, s3);
}

}  // namespace buildV2
