// The records of the in-process local build: the override scripts of each
// phase, the stage information that override scripts receive, and what the
// default actions read besides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "aws/session.h"
#include "corbelixApi/prepares.h"

namespace build {

// The path of each phase's override script, empty where there is none.
// Fields in phase order.
struct BuildStages {
  std::string PreBuild;
  std::string ConvertEdgeFunctions;
  std::string ConvertContainerFunctions;
  std::string Build;
  std::string PostBuild;
  std::string PrePackage;
  std::string Package;
  std::string RestoreContainerFunctions;
  std::string RestoreEdgeFunctions;
  std::string PostPackage;
  std::string PreSubmitChangeset;
  std::string SubmitChangeset;
  std::string PostSubmitChangeset;
};

// The deployment and the template a phase works on; its JSON form is the
// only argument of an override script.
struct StageInfo {
  std::string StackName;
  std::string EnvironmentName;
  std::string EphemeralID;
  std::string TemplatePath;
  std::string Region;
  std::string StartTime;
  std::string S3BucketName;
  std::string S3BucketNameUsEast1;
  bool IsNewCloudFormationStack = false;
  std::string CloudFormationStackName;
  bool IsTopLevel = false;
  std::string AwsProfile;
  std::string AwsAccountID;
  std::string AwsAccessKeyID;
  std::string AwsSecretAccessKey;
  std::optional<std::string> AwsSessionToken;  // null in the document when absent
};

// What the default actions read besides the stage information.
struct ExtendedStageInfo {
  std::shared_ptr<StageInfo> Stage = std::make_shared<StageInfo>();
  std::string OrgID;
  int64_t EnvironmentID = 0;
  std::string EphemeralID;
  int64_t DeploymentID = 0;
  std::string DeploymentTag;
  bool UseParamPrefix = false;
  bool UseContainer = false;
  std::shared_ptr<aws::Session> AwsSession;
  const corbelixApi::IntegrationLayersInfo* IntegrationLayers = nullptr;
  bool Debug = false;
  bool IncludesContainerFunction = false;
  std::string UploadedRepoPath;
  std::string GitRef;
  bool ParallelBuild = false;
  bool UseSamNested = false;
  std::string ResourcePath;
};

}  // namespace build
