// The Package stage of a SAM project: sam package for every template of
// the tree, nested ones first, then the packaged top template, the
// state-machine step and the deployment information.
#include <cstdlib>
#include <set>

#include "buildV2/edge_functions.h"
#include "buildV2/package.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/sam_tool.h"
#include "buildutils/shown_run.h"
#include "buildutils/state_machines.h"
#include "platform/mkdir_all.h"
#include "yaml/nested.h"

namespace buildV2 {

namespace {

struct PackageFiles {
  std::string input;
  std::string output;
};

// The built template of one template of the tree and where its packaged
// form goes.
PackageFiles packageFiles(const StageInfo& info, const std::string& resourcePath, const std::string& templatePath) {
  if (resourcePath == "/") return {joinPath(buildDir, "template.yaml"), packagedSamTemplate};
  if (info.UseSamNested) {
    std::string dir = joinPath(buildDir, resourcePath);
    return {joinPath(dir, "template.yaml"), joinPath(dir, "packaged-template.yaml")};
  }
  // The build stage left the built template at the template's own path.
  auto built = workPath(templatePath);
  if (!built) handlePackageError(built.error().message, "Failed to find the build of '%s'", templatePath);
  return {*built, packagedTemplateFile(resourcePath, *built, false)};
}

void samPackage(const StageInfo& info, const PackageFiles& files) {
  // The sam tool writes its output file but makes no directory for it.
  platform::Status made = platform::MkdirAll(pathDir(files.output), 0777);
  if (!made.ok()) handlePackageError(made.error().message, "Failed to create the directory of '%s'", files.output);
  utils::Cmd cmd = ::buildutils::samCommand("package");
  cmd.Args.insert(cmd.Args.end(), {"--region", info.Region, "--s3-bucket", info.S3BucketName, "--s3-prefix",
                                   ::buildutils::functionsPrefix(info.EnvironmentName, info.StackName), "--kms-key-id",
                                   aws::DefaultS3KmsKeyId, "--template-file", files.input, "--output-template-file",
                                   files.output});
  const char* token = std::getenv("CORBELIX_CODEBUILD_TOKEN");
  if (token && *token) cmd.Args.push_back("--no-progressbar");
  ::buildutils::printCommandWords(cmd);
  ::buildutils::ShownRun run = ::buildutils::runShown(cmd);
  if (!run.status.ok()) buildError("sam package failed", "Package", run.status.error().message, run.errOutput);
}

}  // namespace

void packageSAMStage(const StageInfo& info) {
  std::set<std::string> packaged;
  platform::Status walked = yaml::ForEachNestedStack(
      info.TemplatePath, false, [&](const std::string& resourcePath, const std::string& templatePath) {
        // The sam tool's nesting built every use of a template on its own.
        if (!packaged.insert(info.UseSamNested ? resourcePath : templatePath).second) return;
        samPackage(info, packageFiles(info, resourcePath, templatePath));
      });
  if (!walked.ok()) handlePackageError(walked.error(), "", {});

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::S3 s3(*session);
  const std::string prefix = deploymentPrefix(info);
  uploadTemplate(packagedSamTemplate, info.S3BucketName, prefix, s3, info);

  std::string described = buildutils::UpdateStateMachineDefinitions(
      info.TemplatePath, packagedSamTemplate,
      [](const platform::Error& err, std::string_view format, const std::vector<platform::Arg>& args) {
        buildError(platform::FormatArgs(format, args), "Package", err.message, "");
      });
  if (described != info.TemplatePath)
    debug(info, platform::Sprintf("packageSAMStage: updated state machine definition in %s\n", described));
  // A copy outside the project still names the project's nested templates.
  uploadDeploymentInfo(described, info.S3BucketName, prefix, s3, info.TemplatePath);
}

}  // namespace buildV2
