#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "buildutils/changeset.h"
#include "fatal/colour.h"
#include "fatal/printers.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace buildutils {

namespace {

const char* const notificationTopic = "arn:aws:sns:%s:%s:CorbelixCloudFormationNotifications";
const std::chrono::seconds statusPollInterval{2};

// The domain of S3's global endpoint, under which the packaged template is
// addressed (_CORBELIX_S3_GLOBAL_DOMAIN).
std::string s3GlobalDomain() {
  const char* v = std::getenv("_CORBELIX_S3_GLOBAL_DOMAIN");
  return v && *v ? v : "s3.amazonaws.com";
}

}  // namespace

std::string changeSetType(aws::CloudFormation& cf, const std::string& stackName, bool isNewStack) {
  aws::DescribeStacksInput in;
  in.StackName = stackName;
  platform::Result<aws::DescribeStacksOutput> stacks = cf.DescribeStacks(in);
  if (stacks.ok()) return "UPDATE";
  // A role that may not describe the stack says nothing about whether it
  // exists: the service's word decides.
  if (stacks.error().code == "AccessDenied" && !isNewStack) return "UPDATE";
  return "CREATE";
}

std::string templateURL(const std::string& bucket, const std::string& key) {
  return "https://" + bucket + "." + s3GlobalDomain() + "/" + key;
}

aws::CreateChangeSetInput changeSetInput(const std::string& stackName, const std::string& changeSetName,
                                         const std::string& changeSetType, const std::string& templateURL,
                                         const std::string& region, const std::string& accountID) {
  aws::CreateChangeSetInput in;
  in.StackName = stackName;
  in.ChangeSetName = changeSetName;
  in.ChangeSetType = changeSetType;
  in.TemplateURL = templateURL;
  in.Capabilities = {"CAPABILITY_IAM", "CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"};
  in.NotificationARNs = {platform::Sprintf(notificationTopic, region, accountID)};
  in.UsePreviousTemplate = false;
  return in;
}

bool IsEmptyChangeSetReason(const std::string& reason) {
  return reason.find("The submitted information didn't contain changes.") != std::string::npos ||
         reason.find("No updates are to be performed") != std::string::npos;
}

void PrintNothingToDeploy(const std::string& stackName) {
  std::fflush(stdout);
  fatal::ColorOutput("%s", fatal::GreenText(platform::Sprintf(
                               "There is nothing to deploy: CloudFormation stack %s is up to date\n", stackName)));
  std::fflush(fatal::ColourStdout());
}

SubmittedChangeSet createChangeSet(aws::CloudFormation& cf, const aws::CreateChangeSetInput& in,
                                   const StepFailure& fail) {
  platform::Result<aws::CreateChangeSetOutput> created = cf.CreateChangeSet(in);
  if (!created.ok()) failStep(fail, "Unable to create changeset", created.error().message);

  aws::DescribeChangeSetInput describe;
  describe.ChangeSetName = in.ChangeSetName;
  describe.StackName = in.StackName;
  while (true) {
    platform::Result<aws::DescribeChangeSetOutput> status = cf.DescribeChangeSet(describe);
    if (!status.ok()) failStep(fail, "Unable to get status on changeset", status.error().message);
    if (status->Status == "FAILED" && IsEmptyChangeSetReason(status->StatusReason)) {
      // Nothing to execute, nothing to keep.
      aws::DeleteChangeSetInput del;
      del.ChangeSetName = created->Id.empty() ? in.ChangeSetName : created->Id;
      del.StackName = in.StackName;
      if (platform::Status st = cf.DeleteChangeSet(del); !st.ok())
        fatal::Fprintf(stderr, "WARNING: Failed to delete the empty change set %s: %s\n", del.ChangeSetName,
                       st.error().message);
      return {*created, status->StatusReason};
    }
    if (status->Status == "FAILED") failStep(fail, "Change set creation failed", status->StatusReason);
    if (status->Status == "CREATE_COMPLETE") break;
    platform::CurrentClock().Sleep(statusPollInterval);
  }

  fatal::Fprintf(stdout, "Change Set Created:  %s\n", aws::Prettify(*created));
  return {*created, ""};
}

}  // namespace buildutils
