#include "build/stage_document.h"

#include <nlohmann/json.hpp>

#include "platform/compact_json.h"
#include "utils/exec.h"

namespace build {

platform::Result<std::string> EncodeStageInfo(const StageInfo& s) {
  nlohmann::ordered_json j;
  j["stackName"] = s.StackName;
  j["environmentName"] = s.EnvironmentName;
  j["EphemeralID"] = s.EphemeralID;
  j["templatePath"] = s.TemplatePath;
  j["region"] = s.Region;
  j["startTime"] = s.StartTime;
  j["s3BucketName"] = s.S3BucketName;
  j["s3BucketNameUsEast1"] = s.S3BucketNameUsEast1;
  j["isNewCloudFormationStack"] = s.IsNewCloudFormationStack;
  j["cloudFormationStackName"] = s.CloudFormationStackName;
  j["isTopLevel"] = s.IsTopLevel;
  j["awsProfile"] = s.AwsProfile;
  j["awsAccountId"] = s.AwsAccountID;
  j["awsAccessKeyId"] = s.AwsAccessKeyID;
  j["awsSecretAccessKey"] = s.AwsSecretAccessKey;
  j["awsSessionToken"] = s.AwsSessionToken ? nlohmann::ordered_json(*s.AwsSessionToken) : nullptr;
  return platform::CompactJson(j);
}

platform::Result<std::string> ScriptStageInfo(const StageInfo& stage) {
  StageInfo shown = stage;
  shown.AwsSecretAccessKey.clear();
  shown.AwsSessionToken.reset();
  return EncodeStageInfo(shown);
}

std::vector<std::string> WithStageKeys(const StageInfo& stage, std::vector<std::string> env) {
  if (!stage.AwsProfile.empty()) return env;
  env = utils::MergeEnv(std::move(env), {"AWS_ACCESS_KEY_ID=" + stage.AwsAccessKeyID,
                                         "AWS_SECRET_ACCESS_KEY=" + stage.AwsSecretAccessKey});
  if (stage.AwsSessionToken && !stage.AwsSessionToken->empty())
    return utils::MergeEnv(std::move(env), {"AWS_SESSION_TOKEN=" + *stage.AwsSessionToken});
  return utils::WithoutEnv(std::move(env), "AWS_SESSION_TOKEN");
}

}  // namespace build
