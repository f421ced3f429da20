// The stage information document handed to every stage step.
#include <optional>
#include <string>

#include "buildV2/stage_info.h"
#include "corbelixApi/codec.h"
#include "platform/compact_json.h"

namespace buildV2 {

namespace {

class Members {
 public:
  Members& text(const char* key, const std::string& value) {
    platform::Result<std::string> json = platform::CompactJsonString(value);
    if (!json) {
      fault_ = json.error();
      return *this;
    }
    return raw(key, *json);
  }
  Members& integer(const char* key, int64_t value) { return raw(key, std::to_string(value)); }
  Members& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
  Members& raw(const char* key, const std::string& json) {
    out_ += out_.empty() ? "{" : ",";
    out_ += platform::CompactJsonString(key).value();  // the program's own ASCII names
    out_ += ':';
    out_ += json;
    return *this;
  }
  platform::Result<std::string> close() const {
    if (fault_) return *fault_;
    return out_ + "}";
  }

 private:
  std::string out_;
  std::optional<platform::Error> fault_;
};

platform::Result<std::string> layersJson(const std::optional<corbelixApi::IntegrationLayersInfo>& layers) {
  if (!layers) return std::string("null");
  corbelixApi::Json j = corbelixApi::Json::object();
  for (const auto& [name, runtimes] : *layers) {
    corbelixApi::Json& entry = j[name] = corbelixApi::Json::object();
    for (const auto& [runtime, settings] : runtimes) entry[runtime] = settings;
  }
  // Every map of the document in key order, the layer settings' too.
  return platform::CompactJson(j, true);
}

}  // namespace

void describe(corbelixApi::codec::Fields& f, StageInfo& s) {
  f.record("StageInfo")
      .add("OrgID", s.OrgID)
      .add("stackName", s.StackName)
      .add("environmentName", s.EnvironmentName)
      .add("EnvironmentID", s.EnvironmentID)
      .add("ephemeralId", s.EphemeralID)
      .add("templatePath", s.TemplatePath)
      .add("framework", s.Framework)
      .add("region", s.Region)
      .add("startTime", s.StartTime)
      .add("s3BucketName", s.S3BucketName)
      .add("s3BucketNameUsEast1", s.S3BucketNameUsEast1)
      .add("cloudFormationStackName", s.CloudFormationStackName)
      .add("isNewCloudFormationStack", s.IsNewCloudFormationStack)
      .add("isTopLevel", s.IsTopLevel)
      .add("DeploymentID", s.DeploymentID)
      .add("DeploymentTag", s.DeploymentTag)
      .add("UseParamPrefix", s.UseParamPrefix)
      .add("UseContainer", s.UseContainer)
      .add("awsAccountId", s.AwsAccountID)
      .add("integrationLayersInfo", s.IntegrationLayers)
      .add("ParallelBuild", s.ParallelBuild)
      .add("Debug", s.Debug)
      .add("UseSamNested", s.UseSamNested)
      .add("BuildForLocalInvokeOrStartApi", s.BuildForLocalInvokeOrStartApi);
}

platform::Result<std::string> EncodeStageInfo(const StageInfo& s) {
  platform::Result<std::string> layers = layersJson(s.IntegrationLayers);
  if (!layers) return layers.error();
  return Members()
      .text("OrgID", s.OrgID)
      .text("stackName", s.StackName)
      .text("environmentName", s.EnvironmentName)
      .integer("EnvironmentID", s.EnvironmentID)
      .text("ephemeralId", s.EphemeralID)
      .text("templatePath", s.TemplatePath)
      .text("framework", s.Framework)
      .text("region", s.Region)
      .text("startTime", s.StartTime)
      .text("s3BucketName", s.S3BucketName)
      .text("s3BucketNameUsEast1", s.S3BucketNameUsEast1)
      .text("cloudFormationStackName", s.CloudFormationStackName)
      .flag("isNewCloudFormationStack", s.IsNewCloudFormationStack)
      .flag("isTopLevel", s.IsTopLevel)
      .integer("DeploymentID", s.DeploymentID)
      .text("DeploymentTag", s.DeploymentTag)
      .flag("UseParamPrefix", s.UseParamPrefix)
      .flag("UseContainer", s.UseContainer)
      .text("awsAccountId", s.AwsAccountID)
      .raw("integrationLayersInfo", *layers)
      .flag("ParallelBuild", s.ParallelBuild)
      .flag("Debug", s.Debug)
      .flag("UseSamNested", s.UseSamNested)
      .flag("BuildForLocalInvokeOrStartApi", s.BuildForLocalInvokeOrStartApi)
      .close();
}

platform::Result<StageInfo> DecodeStageInfo(std::string_view document) {
  StageInfo info;
  if (platform::Status st = corbelixApi::Decode(document, info, "StageInfo"); !st.ok()) return st.error();
  return info;
}

}  // namespace buildV2
