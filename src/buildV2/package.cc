// The Package stage's action by framework, and what its three forms share:
// the template upload by MD5 and the deployment information.
#include "buildV2/package.h"

#include <optional>

#include "buildV2/actions.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_tool.h"
#include "fatal/fatal.h"
#include "platform/read_file.h"
#include "utils/aws_session.h"

namespace buildV2 {

namespace {

::buildutils::StepFailure stageFailure(const std::string& stage) {
  // The stage name is captured by value because the returned callback outlives this call; a
  // reference to the parameter would dangle.
  return [stage](const std::string& message, const std::optional<std::string>& err) {
    buildError(message, stage, err, "");
  };
}

}  // namespace

// The framework name must match exactly, case included: "SAM" reaches the sam form, while "sam"
// falls through to the unknown-framework message and packages nothing.
void packageStage(StageInfo& info) {
  if (info.Framework == "CDK") {
    packageCDKStage(info);
  } else if (info.Framework == "SAM") {
    packageSAMStage(info);
  } else if (info.Framework == "SERVERLESS") {
    packageSLSStage(info);
  } else {
    fatal::Fprintf(stdout, "Unknown framework '%s' - no default actions available\n", info.Framework);
  }
}

// For a template file cdk.out/App.template.json this gives cdk.out/packaged-App.template.json. The
// CDK stage names the packaged copies of nested templates by the same pattern, so the synthesized
// files are not overwritten.
std::string packagedCdkTemplate(const CdkStack& stack) {
  return joinPath(pathDir(stack.templateFile), "packaged-" + pathBase(stack.templateFile));
}

std::shared_ptr<aws::Session> stageSession(const StageInfo& info) {
  utils::AwsCreds creds = utils::GetAWSCreds();
  return utils::CreateAWSSession(creds, info.Region);
}

std::string getHash(const std::string& path, const std::string& stage) {
  return ::buildutils::templateHash(path, stageFailure(stage));
}

void handlePackageError(const platform::Error& err, std::string_view format, const std::vector<platform::Arg>& args) {
  buildError(platform::FormatArgs(format, args), "Package", err.message, "");
}

std::string uploadTemplate(const std::string& templatePath, const std::string& bucket, const std::string& prefix, aws::S3& s3,
                    const StageInfo& info) {
  // The prefix is joined without a separator, so it has to bring its own trailing slash: "app/"
  // and a digest d give "app/d.template". Unchanged content yields the same key again. The file is
  // read once here for the digest and again below for the body, so it must not change in between.
  const std::string key = prefix + getHash(templatePath, "Package") + ".template";
  debug(info, platform::Sprintf("Uploading template '%s' to Bucket '%s' with key '%s'", templatePath, bucket, key));
  platform::Result<std::string> body = platform::ReadRegularFile(templatePath);
  // The error handler does not return, so the body is dereferenced below only after a successful
  // read.
  if (!body) handlePackageError(body.error().message, "Failed to open template for upload '%s': %s", templatePath,
                                body.error().message);
  platform::Status put = ::buildutils::putEncrypted(s3, bucket, key, std::move(*body));
  if (!put.ok()) handlePackageError(put.error().message, "Failed to upload template: %s", put.error().message);
  debug(info, " --> Done");
  return key;
}

void createDeploymentInfo(const std::string& templatePath, const std::string& outputPath,
                          const std::string& treeTemplatePath) {
  ::buildutils::writeDeploymentInfo(templatePath, outputPath, treeTemplatePath, stageFailure("Package"), false);
}

void uploadDeploymentInfo(const std::string& templatePath, const std::string& bucket, const std::string& prefix,
                          aws::S3& s3, const std::string& treeTemplatePath) {
  // The file has to be written before the read below, which takes the upload's content from it.
  createDeploymentInfo(templatePath, deploymentInfoFile, treeTemplatePath);
  platform::Result<std::string> body = platform::ReadRegularFile(deploymentInfoFile);
  if (!body)
    handlePackageError(body.error().message, "Failed to open deployment.json (%s)", std::string(deploymentInfoFile));
  // Unlike the templates, this object has a fixed name, so a later upload under the same prefix
  // takes its place.
  platform::Status put = ::buildutils::putEncrypted(s3, bucket, prefix + "deployment.json", std::move(*body));
  if (!put.ok()) handlePackageError(put.error().message, "Failed to upload deployment.json to S3");
}

}  // namespace buildV2
