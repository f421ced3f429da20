// The SubmitChangeSet stage's action: the change set of the packaged top
// template, recorded in .corbelix/changeset-info.yaml for the report to the
// service and for the execution stage.
#include <optional>

#include "buildV2/actions.h"
#include "buildV2/package.h"
#include "buildV2/runner.h"
#include "buildV2/work_dir.h"
#include "buildutils/change_set_record.h"
#include "buildutils/changeset.h"
#include "fatal/fatal.h"

namespace buildV2 {

namespace {

const char* const stage = "SubmitChangeset";

// The packaged top template that the Package stage uploaded.
std::string packagedTemplate(const StageInfo& info) {
  if (info.Framework == "CDK") return packagedCdkTemplate(builtCdkStack(info.TemplatePath, stage));
  if (info.Framework == "SAM") return packagedSamTemplate;
  if (info.Framework == "SERVERLESS") return slsTemplate;
  fatal::Fprintf(stdout,
                 "Unknown framework '%s' - assuming packaged template is '.corbelix/build/packaged-template.yaml'\n",
                 info.Framework);
  return ".corbelix/build/packaged-template.yaml";
}

}  // namespace

void submitChangeSet(StageInfo& info) {
  const std::string name = info.CloudFormationStackName + "-" + info.DeploymentTag;
  const std::string packaged = packagedTemplate(info);
  debug(info, platform::Sprintf("submitChangeSet: templatePath = %s", packaged));
  const std::string hash = getHash(packaged, stage);
  const std::string url = ::buildutils::templateURL(info.S3BucketName, deploymentPrefix(info) + hash + ".template");
  debug(info, platform::Sprintf("template URL = %s", url));

  std::shared_ptr<aws::Session> session = stageSession(info);
  aws::CloudFormation cf(*session);
  const std::string type = ::buildutils::changeSetType(cf, info.CloudFormationStackName, info.IsNewCloudFormationStack);
  debug(info, "changeSetType:");
  debug(info, type);
  debug(info, platform::Sprintf("isNewCFStack: %v", info.IsNewCloudFormationStack));

  aws::CreateChangeSetInput in =
      ::buildutils::changeSetInput(info.CloudFormationStackName, name, type, url, info.Region, info.AwsAccountID);
  ::buildutils::SubmittedChangeSet submitted =
      ::buildutils::createChangeSet(cf, in, [](const std::string& message, const std::optional<std::string>& err) {
        buildError(message, stage, err, "");
      });
  const aws::CreateChangeSetOutput& created = submitted.created;

  // Written whole in one rename: a failure ends the step and leaves the
  // previous file as it was. Without changes it names no change set, and
  // the runner ends the deployment there.
  const auto file = buildutils::ChangeSetFile::Yaml;
  buildutils::ChangeSetRecord record{created.Id, created.StackId, submitted.noChanges};
  if (!record.NoChanges.empty()) record.Id.clear();
  platform::Status written = buildutils::WriteChangeSetRecord(file, record);
  if (!written.ok()) {
    fatal::Fprintf(stderr, "Failed to create yaml file at '%s': %s\n", buildutils::ChangeSetRecordPath(file),
                   written.error().message);
    fatal::Exit(1);
  }
}

}  // namespace buildV2
