#include "build/phase_support.h"

#include "aws/s3.h"
#include "build/runner.h"
#include "buildutils/template_io.h"
#include "platform/digest.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "yaml/template.h"

namespace build {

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
  auto doc = buildutils::LoadTemplate(path);
  if (!doc.ok())
    buildError(run, platform::Sprintf("Failed to load template '%s'", path), phase, doc.error().message, "");
  return *doc;
}

void forEachResource(const BuildRun& run, const std::string& phase, const yaml::Document& doc,
                     const buildutils::ResourceVisitor& fn) {
  auto failed = buildutils::scanResources(
      doc, [&run](const std::string& text) { debugLine(run, text); }, fn);
  if (!failed) return;
  if (failed->id.empty()) buildError(run, "Failed to fetch 'Resources'", phase, failed->cause, "");
  buildError(run, platform::Sprintf("Cannot get Type for resource '%s'", failed->id), phase, failed->cause, "");
}

void uploadPackagedTemplate(const BuildRun& run, const std::string& phase, const StageInfo& stage,
                            const aws::Session& session) {
  std::string path = buildutils::packagedTemplatePath;
  auto bytes = platform::ReadRegularFile(path);
  if (!bytes.ok())
    buildError(run, platform::Sprintf("Failed to open template at '%s'", path), phase, bytes.error().message, "");
  std::string hash = platform::Hex(platform::Md5(*bytes));
  debugLine(run, platform::Sprintf("Template hash = %s\n", hash));
  std::string key = deploymentPrefix(stage) + hash + ".template";
  debugLine(run, "uploading template to " + stage.S3BucketName + "/" + key);
  aws::S3 s3(session);
  auto put = buildutils::putEncrypted(s3, stage.S3BucketName, key, std::move(*bytes));
  if (!put.ok()) buildError(run, "Failed to upload template to S3", phase, put.error().message, "");
}

void createDeploymentInfo(const BuildRun& run, const std::string& topTemplatePath, const std::string& outputPath,
                          const std::string& treeTemplatePath) {
  buildutils::writeDeploymentInfo(topTemplatePath, outputPath, treeTemplatePath,
                                  [&run](const std::string& message, const std::optional<std::string>& err) {
                                    buildError(run, message, "Package", err, "");
                                  });
}

}  // namespace build
