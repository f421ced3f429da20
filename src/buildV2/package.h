// The Package stage: sam package per template, or the uploads of the
// function packages that sls and cdk prepared, then the packaged top
// template under its MD5 and the deployment information.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3.h"
#include "buildV2/cdk_assets.h"
#include "buildV2/stage_info.h"
#include "platform/format.h"
#include "platform/result.h"

namespace buildV2 {

// Where the packaged top templates and the deployment information lie.
inline constexpr const char* packagedSamTemplate = ".corbelix/packaged-template.yaml";
inline constexpr const char* slsTemplate = ".corbelix/build/cloudformation-template-update-stack.json";
inline constexpr const char* deploymentInfoFile = ".corbelix/deployment.json";
// The packaged copy of a CDK stack's template, beside it.
std::string packagedCdkTemplate(const CdkStack& stack);

void packageSAMStage(const StageInfo& info);
void packageSLSStage(const StageInfo& info);
void packageCDKStage(const StageInfo& info);

// The AWS session of the stage process: the credentials it finds and the
// deployment's region.
std::shared_ptr<aws::Session> stageSession(const StageInfo& info);

// Uploads the file under prefix + its MD5 + ".template"; the key.
std::string uploadTemplate(const std::string& templatePath, const std::string& bucket, const std::string& prefix,
                           aws::S3& s3, const StageInfo& info);
// Writes the deployment information of the template tree into
// .corbelix/deployment.json and uploads it under prefix + "deployment.json".
// The tree is walked from treeTemplatePath (empty: templatePath).
void uploadDeploymentInfo(const std::string& templatePath, const std::string& bucket, const std::string& prefix,
                          aws::S3& s3, const std::string& treeTemplatePath = "");
void createDeploymentInfo(const std::string& templatePath, const std::string& outputPath,
                          const std::string& treeTemplatePath = "");

// Lower-case hexadecimal MD5 of the file; failures through buildError under
// the stage name.
std::string getHash(const std::string& path, const std::string& stage);

// The formatted message through buildError under Package, with the error.
[[noreturn]] void handlePackageError(const platform::Error& err, std::string_view format,
                                     const std::vector<platform::Arg>& args);
template <typename... A>
[[noreturn]] void handlePackageError(const std::string& err, std::string_view format, const A&... args) {
  handlePackageError(platform::Error{err, ""}, format, std::vector<platform::Arg>{platform::Arg(args)...});
}

}  // namespace buildV2
