#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aws/s3.h"
#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "build/stage_document.h"
#include "buildutils/sam_tool.h"
#include "buildutils/shown_run.h"
#include "buildutils/state_machines.h"
#include "fatal/colour.h"
#include "platform/digest.h"
#include "platform/path.h"
#include "platform/read_file.h"

namespace build {

namespace {

const char* const deploymentInfoPath = ".corbelix/deployment.json";

std::string readOrFail(const BuildRun& run, const std::string& path, std::string_view message) {
  platform::Result<std::string> bytes = platform::ReadRegularFile(path);
  if (!bytes.ok()) buildError(run, platform::Sprintf(message, path), "Package", bytes.error().message, "");
  return *bytes;
}

void putObject(const BuildRun& run, aws::S3& s3, const std::string& bucket, const std::string& key, std::string body,
               const char* failure) {
  platform::Status put = buildutils::putEncrypted(s3, bucket, key, std::move(body));
  if (!put.ok()) buildError(run, failure, "Package", put.error().message, "");
}

}  // namespace

std::string deploymentPrefix(const StageInfo& stage) {
  return buildutils::deploymentPrefix(stage.EnvironmentName, stage.StackName, stage.StartTime);
}

std::string functionsPrefix(const StageInfo& stage) {
  return buildutils::functionsPrefix(stage.EnvironmentName, stage.StackName);
}

std::string getHash(const BuildRun& run, const std::string& path, const std::string& phase) {
  return buildutils::templateHash(
      path, [&run, &phase](const std::string& message, const std::optional<std::string>& err) {
        buildError(run, message, phase, err, "");
      });
}

void handlePackageError(const BuildRun& run, const platform::Error& err, std::string_view format,
                        const std::vector<platform::Arg>& args) {
  buildError(run, platform::FormatArgs(format, args), "Package", err.message, "");
}

void packageStage(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  utils::Cmd cmd = buildutils::samCommand("package");
  std::vector<std::string>& args = cmd.Args;
  // The sam tool builds nested stacks into folders by resource path; in the
  // program's own nesting each template's build is the top of .aws-sam. The
  // built template is always named: without one sam reads the project's
  // samconfig.toml, whose bucket, profile or region are not the deployment's.
  const std::string built = !stage.IsTopLevel && run.info.UseSamNested
                                ? platform::CleanPath(".aws-sam/build/" + run.info.ResourcePath + "/template.yaml")
                                : std::string(buildutils::builtTemplatePath);
  args.insert(args.end(), {"--template-file", built});
  args.insert(args.end(),
              {"--region", stage.Region, "--s3-bucket", stage.S3BucketName, "--s3-prefix", functionsPrefix(stage),
               "--kms-key-id", aws::DefaultS3KmsKeyId, "--output-template-file", buildutils::packagedTemplatePath});
  const char* token = std::getenv("CORBELIX_CODEBUILD_TOKEN");
  if (token && *token) args.push_back("--no-progressbar");
  if (!stage.AwsProfile.empty()) {
    fatal::Fprintf(stdout, "Using AWS Profile '%s'\n", stage.AwsProfile);
    args.insert(args.end(), {"--profile", stage.AwsProfile});
  } else {
    cmd.Env = WithStageKeys(stage, std::move(*cmd.Env));
  }

  buildutils::printCommandWords(cmd);
  buildutils::ShownRun shown = buildutils::runShown(cmd);
  if (!shown.status.ok())
    buildError(run, "sam package failed", "Package", shown.status.error().message, shown.errOutput);

  const std::string hash = getHash(run, buildutils::packagedTemplatePath, "Package");
  std::string packaged = readOrFail(run, buildutils::packagedTemplatePath, "Failed to open template (%s)");
  const std::string key = platform::Sprintf("%s%s.template", deploymentPrefix(stage), hash);
  aws::S3 s3(*session);
  putObject(run, s3, stage.S3BucketName, key, std::move(packaged), "Failed to upload template to S3");
  fatal::Fprintf(stdout, "Uploaded template (%s) to S3 Bucket (%s) Key (%s)\n", buildutils::packagedTemplatePath,
                 stage.S3BucketName, key);

  if (!stage.IsTopLevel) return;
  std::string described = buildutils::UpdateStateMachineDefinitions(
      stage.TemplatePath, buildutils::packagedTemplatePath,
      [&run](const platform::Error& err, std::string_view format, const std::vector<platform::Arg>& args) {
        handlePackageError(run, err, format, args);
      });
  createDeploymentInfo(run, described, deploymentInfoPath, stage.TemplatePath);
  std::string document = readOrFail(run, deploymentInfoPath, "Failed to open deployment.json (%s)");
  putObject(run, s3, stage.S3BucketName, deploymentPrefix(stage) + "deployment.json", std::move(document),
            "Failed to upload deployment.json to S3");
}

}  // namespace build
