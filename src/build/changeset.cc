#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "buildutils/change_set_record.h"
#include "buildutils/changeset.h"

namespace build {

namespace {

[[noreturn]] void fail(const BuildRun& run, const std::string& message, const std::optional<std::string>& err) {
  buildError(run, message, "SubmitChangeset", err, "");
}

std::string sourceVersion(const BuildRun& run, const StageInfo& stage) {
  if (run.info.GitRef != "unknown reference") return run.info.GitRef;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host) != 0) fail(run, "Unable to get hostname", std::string(std::strerror(errno)));
  std::string time = stage.StartTime;
  for (char& c : time)
    if (c == ':') c = '-';
  return time + "-" + host;
}

}  // namespace

void changeset(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  aws::CloudFormation cf(*session);
  const std::string type = buildutils::changeSetType(cf, stage.CloudFormationStackName, stage.IsNewCloudFormationStack);
  const std::string hash = getHash(run, buildutils::packagedTemplatePath, "SubmitChangeset");
  aws::CreateChangeSetInput in = buildutils::changeSetInput(
      stage.CloudFormationStackName, stage.CloudFormationStackName + "-" + run.info.DeploymentTag, type,
      buildutils::templateURL(stage.S3BucketName, deploymentPrefix(stage) + hash + ".template"), stage.Region,
      stage.AwsAccountID);
  if (!run.info.UploadedRepoPath.empty()) {
    aws::CfParameter location;
    location.ParameterKey = "SourceLocation";
    location.ParameterValue = run.info.UploadedRepoPath;
    aws::CfParameter version;
    version.ParameterKey = "SourceVersion";
    version.ParameterValue = sourceVersion(run, stage);
    in.Parameters = {location, version};
  }

  buildutils::SubmittedChangeSet submitted = buildutils::createChangeSet(
      cf, in, [&run](const std::string& message, const std::optional<std::string>& err) { fail(run, message, err); });
  if (!submitted.noChanges.empty()) nothingToDeploy(run, "SubmitChangeset", submitted.noChanges);
  const aws::CreateChangeSetOutput& created = submitted.created;

  // Whole or not at all: the deploy command executes what this file names.
  const auto file = buildutils::ChangeSetFile::Lines;
  platform::Status written = buildutils::WriteChangeSetRecord(file, {created.Id, created.StackId});
  if (!written.ok())
    fail(run, platform::Sprintf("Failed to create changeSetInfo file at %s", buildutils::ChangeSetRecordPath(file)),
         written.error().message);
}

}  // namespace build
