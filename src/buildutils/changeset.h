// The steps of a change set submission that both pipelines take: the
// change set type, the template's address, the request and the wait for
// CloudFormation to finish creating it.
#pragma once

#include <string>

#include "aws/cloudformation.h"
#include "buildutils/sam_tool.h"

namespace buildutils {

// "UPDATE" when the stack exists, or when describing it is refused
// (AccessDenied) and the service does not call it new; else "CREATE".
std::string changeSetType(aws::CloudFormation& cf, const std::string& stackName, bool isNewStack);

// https://<bucket>.<S3 global domain>/<key>, the values as they are.
std::string templateURL(const std::string& bucket, const std::string& key);

// The request without parameters: the three capabilities, the service's
// notification topic in the account and region, no previous template.
aws::CreateChangeSetInput changeSetInput(const std::string& stackName, const std::string& changeSetName,
                                         const std::string& changeSetType, const std::string& templateURL,
                                         const std::string& region, const std::string& accountID);

// What CloudFormation made of the request: the change set, or, when the
// template and parameters change nothing, the reason it gave (the empty
// change set is deleted again).
struct SubmittedChangeSet {
  aws::CreateChangeSetOutput created;
  std::string noChanges;  // empty: a change set to execute
};

// CreateChangeSet, then DescribeChangeSet by name right away and every 2
// seconds until CREATE_COMPLETE, then "Change Set Created:" with the reply.
// Failures: "Unable to create changeset", "Unable to get status on
// changeset", "Change set creation failed" with the status reason, unless
// that reason says there are no changes.
SubmittedChangeSet createChangeSet(aws::CloudFormation& cf, const aws::CreateChangeSetInput& in,
                                   const StepFailure& fail);

// The reason of a FAILED change set says that it holds no changes.
bool IsEmptyChangeSetReason(const std::string& reason);

// The run's one line when a change set finds nothing to change.
void PrintNothingToDeploy(const std::string& stackName);

}  // namespace buildutils
