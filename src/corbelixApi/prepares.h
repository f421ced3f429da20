// Local prepares: a locally built deployment registered at the service,
// reported as successful or failed, and executed by the service.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "corbelixApi/codec.h"

namespace corbelixApi {

// Integration name -> runtime prefix -> layer settings.
using IntegrationLayersInfo = std::map<std::string, std::map<std::string, Json>>;

struct PrepareInfo {
  std::string CloudFormationStackName;
  bool NewCloudFormationStack = false;
  std::string AwsAccountID;
  std::string Region;
  int64_t EnvironmentID = 0;
  bool UseParamPrefix = false;
  int64_t DeploymentID = 0;
  std::string DeploymentTag;
  std::string Timestamp;
  std::string AssetsBucketName;
  IntegrationLayersInfo IntegrationLayers;
  std::string USEast1AssetsBucketName;
};
void describe(codec::Fields& f, PrepareInfo& p);

struct ExecuteChangeSetInfo {
  std::string CloudFormationStackId;
};
void describe(codec::Fields& f, ExecuteChangeSetInfo& e);

// POST /stacks/<org>/<stack>/preparelocal.
PrepareInfo StartLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                              const std::string& ephemeralID, const std::string& reference,
                              const std::string& deploymentKey, const std::string& cloudFormationStackName);
// PUT /stacks/<org>/<stack>/preparelocal/<deployment tag>, status "successful".
void UpdatedLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                         const std::string& ephemeralID, const std::string& deploymentTag,
                         const std::string& changeSetID, const std::string& changeSetStackID);
// The same path, status "failed" with the message.
void FailedLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                        const std::string& ephemeralID, const std::string& deploymentTag,
                        const std::string& message);
// POST /stacks/<org>/<stack>/preparelocal/<deployment tag>/execute; only
// with the build token.
ExecuteChangeSetInfo ExecuteChangeSet(const std::string& orgID, const std::string& stack,
                                      const std::string& deploymentTag);

}  // namespace corbelixApi
