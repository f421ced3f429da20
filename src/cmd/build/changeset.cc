#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "cmd/build/actions.h"
#include "cmd/build/phase_support.h"
#include "cmd/build/runner.h"
#include "cmd/buildutils/changeset.h"
#include "platform/atomic_file.h"

namespace build {

namespace {

const char* const changeSetInfoPath = ".corbelix/changeset.info";

[[noreturn]] void fail(const std::string& message, const std::optional<std::string>& err) {
  buildError(message, "SubmitChangeset", err, "");
}

std::string sourceVersion(const StageInfo& stage) {
  if (info.GitRef != "unknown reference") return info.GitRef;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host) != 0) fail("Unable to get hostname", std::string(std::strerror(errno)));
  std::string time = stage.StartTime;
  for (char& c : time)
    if (c == ':') c = '-';
  return time + "-" + host;
}

}  // namespace

void changeset(StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  aws::CloudFormation cf(*session);
  const std::string type = buildutils::changeSetType(cf, stage.CloudFormationStackName, stage.IsNewCloudFormationStack);
  const std::string hash = getHash(buildutils::packagedTemplatePath, "SubmitChangeset");
  aws::CreateChangeSetInput in = buildutils::changeSetInput(
      stage.CloudFormationStackName, stage.CloudFormationStackName + "-" + info.DeploymentTag, type,
      buildutils::templateURL(stage.S3BucketName, deploymentPrefix(stage) + hash + ".template"), stage.Region,
      stage.AwsAccountID);
  if (!info.UploadedRepoPath.empty()) {
    aws::CfParameter location;
    location.ParameterKey = "SourceLocation";
    location.ParameterValue = info.UploadedRepoPath;
    aws::CfParameter version;
    version.ParameterKey = "SourceVersion";
    version.ParameterValue = sourceVersion(stage);
    in.Parameters = {location, version};
  }

  aws::CreateChangeSetOutput created = buildutils::createChangeSet(cf, in, fail);

  // Whole or not at all: the deploy command executes what this file names.
  platform::Status written =
      platform::WriteFileAtomic(changeSetInfoPath, created.Id + "\n" + created.StackId + "\n", 0644);
  if (!written.ok())
    fail(platform::Sprintf("Failed to create changeSetInfo file at %s", changeSetInfoPath), written.error().message);
}

}  // namespace build
