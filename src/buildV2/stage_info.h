// The description of one deployment that every stage step receives, as a
// record and as the JSON document in CORBELIX_DEPLOY_INFO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corbelixApi/prepares.h"
#include "platform/result.h"

namespace buildV2 {

struct StageInfo {
  std::string OrgID;
  std::string StackName;
  std::string EnvironmentName;
  int64_t EnvironmentID = 0;
  std::string EphemeralID;
  std::string TemplatePath;
  std::string Framework;  // "SAM", "CDK" or "SERVERLESS"
  std::string Region;
  std::string StartTime;
  std::string S3BucketName;
  std::string S3BucketNameUsEast1;
  std::string CloudFormationStackName;
  bool IsNewCloudFormationStack = false;
  bool IsTopLevel = false;
  int64_t DeploymentID = 0;
  std::string DeploymentTag;
  bool UseParamPrefix = false;
  bool UseContainer = false;
  std::string AwsAccountID;
  // null in the document when the record has none
  std::optional<corbelixApi::IntegrationLayersInfo> IntegrationLayers;
  bool ParallelBuild = false;
  bool Debug = false;
  bool UseSamNested = false;
  bool BuildForLocalInvokeOrStartApi = false;
};

// The stage information document: compact JSON, all 24 keys in field order.
// A text that is not UTF-8 fails it (platform::kInvalidUtf8).
platform::Result<std::string> EncodeStageInfo(const StageInfo& info);
// Reads the document by its keys (other spellings of a key's letter case
// too); other keys are ignored, missing ones leave their field empty.
platform::Result<StageInfo> DecodeStageInfo(std::string_view document);

}  // namespace buildV2
