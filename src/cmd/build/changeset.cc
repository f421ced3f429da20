#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "aws/cloudformation.h"
#include "cmd/build/actions.h"
#include "cmd/build/runner.h"
#include "cmd/build/sam_tool.h"
#include "fatal/colour.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"

namespace build {

namespace {

const char* const changeSetInfoPath = ".corbelix/changeset.info";
const char* const notificationTopic = "arn:aws:sns:%s:%s:CorbelixCloudFormationNotifications";
const std::chrono::seconds statusPollInterval{2};

[[noreturn]] void fail(const std::string& message, const std::optional<std::string>& err) {
  buildError(message, "SubmitChangeset", err, "");
}

// The domain of S3's global endpoint, under which the packaged template is
// addressed (_CORBELIX_S3_GLOBAL_DOMAIN).
std::string s3GlobalDomain() {
  const char* v = std::getenv("_CORBELIX_S3_GLOBAL_DOMAIN");
  return v && *v ? v : "s3.amazonaws.com";
}

std::string changeSetType(aws::CloudFormation& cf, const StageInfo& stage) {
  aws::DescribeStacksInput in;
  in.StackName = stage.CloudFormationStackName;
  platform::Result<aws::DescribeStacksOutput> stacks = cf.DescribeStacks(in);
  if (stacks.ok()) return "UPDATE";
  // A role that may not describe the stack says nothing about whether it
  // exists: the service's word decides.
  if (stacks.error().code == "AccessDenied" && !stage.IsNewCloudFormationStack) return "UPDATE";
  return "CREATE";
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
  const std::string name = stage.CloudFormationStackName + "-" + info.DeploymentTag;

  aws::CreateChangeSetInput in;
  in.StackName = stage.CloudFormationStackName;
  in.ChangeSetName = name;
  in.ChangeSetType = changeSetType(cf, stage);
  const std::string hash = getHash(packagedTemplatePath, "SubmitChangeset");
  in.TemplateURL =
      "https://" + stage.S3BucketName + "." + s3GlobalDomain() + "/" + deploymentPrefix(stage) + hash + ".template";
  in.Capabilities = {"CAPABILITY_IAM", "CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"};
  in.NotificationARNs = {platform::Sprintf(notificationTopic, stage.Region, stage.AwsAccountID)};
  in.UsePreviousTemplate = false;
  if (!info.UploadedRepoPath.empty()) {
    aws::CfParameter location;
    location.ParameterKey = "SourceLocation";
    location.ParameterValue = info.UploadedRepoPath;
    aws::CfParameter version;
    version.ParameterKey = "SourceVersion";
    version.ParameterValue = sourceVersion(stage);
    in.Parameters = {location, version};
  }

  platform::Result<aws::CreateChangeSetOutput> created = cf.CreateChangeSet(in);
  if (!created.ok()) fail("Unable to create changeset", created.error().message);

  aws::DescribeChangeSetInput describe;
  describe.ChangeSetName = name;
  describe.StackName = stage.CloudFormationStackName;
  while (true) {
    platform::Result<aws::DescribeChangeSetOutput> status = cf.DescribeChangeSet(describe);
    if (!status.ok()) fail("Unable to get status on changeset", status.error().message);
    if (status->Status == "FAILED") fail("Change set creation failed", status->StatusReason);
    if (status->Status == "CREATE_COMPLETE") break;
    platform::CurrentClock().Sleep(statusPollInterval);
  }

  fatal::Fprintf(stdout, "Change Set Created:  %s\n", aws::Prettify(*created));

  // Whole or not at all: the deploy command executes what this file names.
  platform::Status written =
      platform::WriteFileAtomic(changeSetInfoPath, created->Id + "\n" + created->StackId + "\n", 0644);
  if (!written.ok())
    fail(platform::Sprintf("Failed to create changeSetInfo file at %s", changeSetInfoPath), written.error().message);
}

}  // namespace build
