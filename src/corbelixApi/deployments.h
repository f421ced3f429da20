// Deployments of a stack per environment, the remote preparation of a
// deployment and its status, and the removal of an ephemeral deployment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corbelixApi/codec.h"
#include "platform/result.h"

namespace corbelixApi {

// The service's CodeBuild build of a deployment.
struct CodeBuildInfo {
  std::string ID;
  std::string Region;
};
void describe(codec::Fields& f, CodeBuildInfo& c);

struct Deployment {
  int64_t ID = 0;
  std::string Timestamp;
  std::string Version;
  std::string Status;
  std::string FinishedTimestamp;
  std::string Message;
  std::string ChangeSet;
  CodeBuildInfo Codebuild;
};
void describe(codec::Fields& f, Deployment& d);

struct StacksEnvironmentsDeploymentsGetResult {
  int64_t StackEnvironmentId = 0;
  std::vector<Deployment> Deployments;  // the first is the current one
  Deployment Prepared;                  // the deployment being prepared remotely
  std::string CloudFormationStackName;
};
void describe(codec::Fields& f, StacksEnvironmentsDeploymentsGetResult& r);

struct StacksEnvironmentsDeploymentsGetParams {
  std::string OrgID;
  std::string StackName;
  std::string EnvironmentName;
  std::string EphemeralID;
};

struct LatestPrepareOrDeployment {
  int64_t Id = 0;
  std::string ChangeSet;
  std::string FinishedTimestamp;
  std::string Message;
  std::string Status;
  std::string Timestamp;
  std::string Version;
  std::string CodebuildId;
};
void describe(codec::Fields& f, LatestPrepareOrDeployment& l);

// One environment's entry of a stack's deployments by environment.
struct StacksDeploymentsByEnvironmentEntry {
  int64_t Id = 0;
  std::string Owner;
  std::string Name;
  std::string Region;
  std::string AccountId;
  std::string CloudFormationStackName;
  LatestPrepareOrDeployment LatestPrepare;
  LatestPrepareOrDeployment LatestDeployment;
};
void describe(codec::Fields& f, StacksDeploymentsByEnvironmentEntry& e);
using StacksDeploymentsByEnvironmentResult = std::vector<StacksDeploymentsByEnvironmentEntry>;

struct StacksDeploymentsByEnvironmentGetParams {
  std::string Owner;
  std::string Stack;
};

struct PrepareDeploymentParams {
  std::string Owner;
  std::string StackName;
  std::string EnvironmentName;
  std::string Reference;
  std::string BuildStrategy;  // "codebuild", "legacy" or another value
  std::string CliVersion;
  std::string CloudFormationStackName;
};

struct PrepareDeploymentResult {
  int64_t ID = 0;
  std::string Status;
  std::string CodebuildLink;
  std::string CodebuildID;
};

// What GetDeploymentStatus answers.
struct DeploymentStatus {
  std::string Status;
  std::string Message;
  std::string ChangeSet;
};

// GET /stacks/<OrgID>/<StackName>/environments/<EnvironmentName>/deployments.
StacksEnvironmentsDeploymentsGetResult StacksEnvironmentsDeploymentsGet(
    const StacksEnvironmentsDeploymentsGetParams& params);
// The same request with its failure returned, as the text the form above
// prints without its "ERROR: " ("Failed to get stack: <cause>").
platform::Result<StacksEnvironmentsDeploymentsGetResult> LookupStacksEnvironmentsDeployments(
    const StacksEnvironmentsDeploymentsGetParams& params);
// GET /stacks/<Owner>/<Stack>/environments/deployments.
StacksDeploymentsByEnvironmentResult StacksDeploymentsByEnvironmentGet(
    const StacksDeploymentsByEnvironmentGetParams& params);
// POST /stacks/<Owner>/<StackName>/prepare; failures go back to the caller.
platform::Result<PrepareDeploymentResult> PrepareDeployment(const PrepareDeploymentParams& params);
// The status of the deployment being prepared; failures go back to the caller.
platform::Result<DeploymentStatus> GetDeploymentStatus(int64_t deploymentID, const std::string& owner,
                                                       const std::string& stack, const std::string& environment);
// DELETE /stacks/<org>/<stack>/environments/<environment>/<ephemeral ID>;
// only with the build token.
void DeleteEphemeralDeployment(const std::string& orgID, const std::string& stack, const std::string& environment,
                               const std::string& ephemeralID);

// The AWS console's origin for a region.
std::string AwsConsoleHost(const std::string& region);

}  // namespace corbelixApi
