// AWS CloudFormation (query protocol): stacks, their events and resources,
// and change sets.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

using TimePoint = std::chrono::system_clock::time_point;

struct CfParameter {
  std::string ParameterKey;
  std::optional<std::string> ParameterValue;
  std::optional<bool> UsePreviousValue;
  std::string ResolvedValue;  // replies only: a value resolved from SSM
};

struct CfTag {
  std::string Key;
  std::string Value;
};

struct CfOutput {
  std::string OutputKey;
  std::string OutputValue;
  std::string Description;
  std::string ExportName;
};

struct Stack {
  std::string StackId;
  std::string StackName;
  std::string ChangeSetId;
  std::string Description;
  std::vector<CfParameter> Parameters;
  std::optional<TimePoint> CreationTime;
  std::optional<TimePoint> LastUpdatedTime;
  std::optional<TimePoint> DeletionTime;
  std::string StackStatus;
  std::string StackStatusReason;
  bool DisableRollback = false;
  std::vector<std::string> NotificationARNs;
  std::optional<int> TimeoutInMinutes;
  std::vector<std::string> Capabilities;
  std::vector<CfOutput> Outputs;
  std::string RoleARN;
  std::vector<CfTag> Tags;
  bool EnableTerminationProtection = false;  // absent is off
  std::string ParentId;
  std::string RootId;
};

struct DescribeStacksInput {
  std::string StackName;  // name or ID; empty lists every stack
  std::string NextToken;
};

struct DescribeStacksOutput {
  std::vector<Stack> Stacks;
  std::string NextToken;
};

struct StackEvent {
  std::string StackId;
  std::string EventId;
  std::string StackName;
  std::string LogicalResourceId;
  std::string PhysicalResourceId;
  std::string ResourceType;
  std::optional<TimePoint> Timestamp;
  std::string ResourceStatus;
  std::string ResourceStatusReason;
  std::string ResourceProperties;
  std::string ClientRequestToken;
};

struct DescribeStackEventsInput {
  std::string StackName;
  std::string NextToken;  // empty: the first page
};

// Newest event first.
struct DescribeStackEventsOutput {
  std::vector<StackEvent> StackEvents;
  std::string NextToken;
};

// The SDKs' readable form of the whole reply: every member that is set,
// by name, strings quoted, times as "2006-01-02 15:04:05 +0000 UTC".
std::string Prettify(const DescribeStackEventsOutput& output);

struct StackResource {
  std::string StackName;
  std::string StackId;
  std::string LogicalResourceId;
  std::string PhysicalResourceId;
  std::string ResourceType;
  std::optional<TimePoint> Timestamp;
  std::string ResourceStatus;
  std::string ResourceStatusReason;
  std::string Description;
};

struct DescribeStackResourcesInput {
  std::string StackName;
  std::string LogicalResourceId;
  std::string PhysicalResourceId;
};

struct DescribeStackResourcesOutput {
  std::vector<StackResource> StackResources;
};

struct CreateChangeSetInput {
  std::string StackName;
  std::string ChangeSetName;
  std::string ChangeSetType;  // "CREATE", "UPDATE" or "IMPORT"
  std::string TemplateURL;
  std::string TemplateBody;
  std::optional<bool> UsePreviousTemplate;
  std::vector<CfParameter> Parameters;
  std::vector<std::string> Capabilities;
  std::vector<std::string> NotificationARNs;
  std::vector<CfTag> Tags;
  std::string RoleARN;
  std::string Description;
};

struct CreateChangeSetOutput {
  std::string Id;  // the change set's ARN
  std::string StackId;
};

// The SDKs' readable form of the reply: a brace block with Id and StackId
// in double quotes.
std::string Prettify(const CreateChangeSetOutput& output);

struct DescribeChangeSetInput {
  std::string ChangeSetName;  // name or ARN
  std::string StackName;      // needed with a name
  std::string NextToken;
};

struct ResourceChange {
  std::string Action;
  std::string LogicalResourceId;
  std::string PhysicalResourceId;
  std::string ResourceType;
  std::string Replacement;
};

struct DescribeChangeSetOutput {
  std::string ChangeSetName;
  std::string ChangeSetId;
  std::string StackId;
  std::string StackName;
  std::string Description;
  std::vector<CfParameter> Parameters;
  std::optional<TimePoint> CreationTime;
  std::string ExecutionStatus;
  std::string Status;
  std::string StatusReason;
  std::vector<std::string> NotificationARNs;
  std::vector<std::string> Capabilities;
  std::vector<CfTag> Tags;
  std::vector<ResourceChange> Changes;
  std::string NextToken;
};

struct ExecuteChangeSetInput {
  std::string ChangeSetName;  // name or ARN
  std::string StackName;
  std::string ClientRequestToken;
};

struct DeleteChangeSetInput {
  std::string ChangeSetName;  // name or ARN
  std::string StackName;      // needed with a name
};

struct DeleteStackInput {
  std::string StackName;
  std::vector<std::string> RetainResources;  // logical IDs, for a stack in DELETE_FAILED
  std::string RoleARN;
  std::string ClientRequestToken;
};

struct CreateStackInput {
  std::string StackName;
  std::string TemplateURL;
  std::string TemplateBody;
  std::vector<CfParameter> Parameters;
  std::optional<bool> DisableRollback;
  std::optional<int> TimeoutInMinutes;
  std::vector<std::string> NotificationARNs;
  std::vector<std::string> Capabilities;
  std::string OnFailure;  // "DO_NOTHING", "ROLLBACK" or "DELETE"
  std::vector<CfTag> Tags;
  std::string RoleARN;
  std::optional<bool> EnableTerminationProtection;
};

struct UpdateStackInput {
  std::string StackName;
  std::string TemplateURL;
  std::string TemplateBody;
  std::optional<bool> UsePreviousTemplate;
  std::vector<CfParameter> Parameters;
  std::vector<std::string> Capabilities;
  std::vector<std::string> NotificationARNs;
  // Unset keeps the stack's tags; an empty list removes them.
  std::optional<std::vector<CfTag>> Tags;
  std::string RoleARN;
};

struct StackIdOutput {
  std::string StackId;
};

// Operations are virtual so a replacement client can stand in.
class CloudFormation {
 public:
  explicit CloudFormation(const Session& session);
  virtual ~CloudFormation() = default;
  virtual platform::Result<DescribeStacksOutput> DescribeStacks(const DescribeStacksInput& input);
  virtual platform::Result<DescribeStackEventsOutput> DescribeStackEvents(const DescribeStackEventsInput& input);
  virtual platform::Result<DescribeStackResourcesOutput> DescribeStackResources(const DescribeStackResourcesInput& input);
  virtual platform::Result<CreateChangeSetOutput> CreateChangeSet(const CreateChangeSetInput& input);
  virtual platform::Result<DescribeChangeSetOutput> DescribeChangeSet(const DescribeChangeSetInput& input);
  virtual platform::Status ExecuteChangeSet(const ExecuteChangeSetInput& input);
  virtual platform::Status DeleteChangeSet(const DeleteChangeSetInput& input);
  virtual platform::Status DeleteStack(const DeleteStackInput& input);
  virtual platform::Result<StackIdOutput> CreateStack(const CreateStackInput& input);
  virtual platform::Result<StackIdOutput> UpdateStack(const UpdateStackInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
