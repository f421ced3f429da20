/*
 * Registers a local build with the service, reports how it ended and asks the service to execute
 * its change set. StartLocalPrepare comes first: its PrepareInfo carries a DeploymentTag, and the
 * later calls take a deployment tag to build their paths. UpdatedLocalPrepare and
 * FailedLocalPrepare share putLocalPrepare and differ in the record they send. Starting and
 * reporting use the build token if there is one and the stored key otherwise, but ExecuteChangeSet
 * insists on the token. Any failure ends the process with status 1.
 */
#include "corbelixApi/prepares.h"

#include <cstdlib>

#include "corbelixApi/internal.h"
#include "platform/utf8.h"

namespace corbelixApi {

// The keys of this reply begin with a capital, unlike those of the requests built below.
void describe(codec::Fields& f, PrepareInfo& p) {
  f.record("PrepareInfo")
      .add("CloudFormationStackName", p.CloudFormationStackName)
      .add("NewCloudFormationStack", p.NewCloudFormationStack)
      .add("AwsAccountID", p.AwsAccountID)
      .add("Region", p.Region)
      .add("EnvironmentID", p.EnvironmentID)
      .add("UseParamPrefix", p.UseParamPrefix)
      .add("DeploymentID", p.DeploymentID)
      .add("DeploymentTag", p.DeploymentTag)
      .add("Timestamp", p.Timestamp)
      .add("AssetsBucketName", p.AssetsBucketName)
      .add("IntegrationLayers", p.IntegrationLayers)
      .add("USEast1AssetsBucketName", p.USEast1AssetsBucketName);
}

void describe(codec::Fields& f, ExecuteChangeSetInfo& e) {
  f.record("ExecuteChangeSetInfo").add("cloudFormationStackId", e.CloudFormationStackId);
}

namespace {

std::string prepareLocalPath(const std::string& orgID, const std::string& stack) {
  return stackPath(orgID, stack) + "/preparelocal";
}

bool pipelineDeploy() {
  const char* v = std::getenv("_CORBELIX_PIPELINE_DEPLOY");
  // An unset variable gives null, which must be caught before it is used as a string.
  if (!v) return false;
  // Case is ignored but the word must be "true": "TRUE" turns the flag on, while "1" and an empty
  // value leave it off.
  return platform::LowerUtf8(v) == "true";
}

// prepareLocalRequest
platform::Result<std::string> prepareLocalRequest(const std::string& environment, const std::string& reference,
                                const std::string& ephemeralID, const std::string& deploymentKey,
                                const std::string& cloudFormationStackName) {
  Json j = Json::object();
  j["environment"] = environment;
  j["reference"] = reference;
  // Optional fields are left out when empty. With only environment "dev" and reference "abc"
  // given, outside a pipeline, the body holds just those two keys.
  if (!ephemeralID.empty()) j["ephemeralId"] = ephemeralID;
  if (!deploymentKey.empty()) j["deploymentKey"] = deploymentKey;
  // The key appears only when the flag is on; false is not written.
  if (pipelineDeploy()) j["isDeploymentPipeline"] = true;
  if (!cloudFormationStackName.empty()) j["cloudFormationStackName"] = cloudFormationStackName;
  return Encode(j);
}

// Both outcomes are written to the path of the same deployment tag, so the status field in the
// record is what tells them apart.
void putLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& deploymentTag,
                     const Json& record) {
  platform::Result<std::string> body =
      requestWithToken("PUT", prepareLocalPath(orgID, stack) + "/" + segment(deploymentTag), Body::Json(Encode(record)));
  if (!body) fatalError("ERROR: Failed to update Corbelix with local build result: %s\n", body.error().message);
}

}  // namespace

PrepareInfo StartLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                              const std::string& ephemeralID, const std::string& reference,
                              const std::string& deploymentKey, const std::string& cloudFormationStackName) {
  platform::Result<std::string> record = prepareLocalRequest(environment, reference, ephemeralID, deploymentKey, cloudFormationStackName);
  // The encoding result is passed on unchecked because httpRequest tests the body for a fault and
  // refuses it before sending. The error then comes back through the check below.
  platform::Result<std::string> body = requestWithToken("POST", prepareLocalPath(orgID, stack), Body::Json(std::move(record)));
  if (!body) fatalError("ERROR: Failed to start local build: %s\n", body.error().message);
  return decodeOrExit<PrepareInfo>(*body, "Failed to parse prepare info: %s\n", "PrepareInfo");
}

void UpdatedLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                         const std::string& ephemeralID, const std::string& deploymentTag,
                         const std::string& changeSetID, const std::string& changeSetStackID) {
  // updatePrepareLocalRequest
  Json j = Json::object();
  j["status"] = "successful";
  j["environment"] = environment;
  if (!ephemeralID.empty()) j["ephemeralId"] = ephemeralID;
  // Unlike ephemeralId, both change set fields are sent even when they are empty.
  j["changeSetId"] = changeSetID;
  j["changeSetStackId"] = changeSetStackID;
  putLocalPrepare(orgID, stack, deploymentTag, j);
}

void FailedLocalPrepare(const std::string& orgID, const std::string& stack, const std::string& environment,
                        const std::string& ephemeralID, const std::string& deploymentTag,
                        const std::string& message) {
  // failedPrepareLocalRequest
  Json j = Json::object();
  j["status"] = "failed";
  j["environment"] = environment;
  if (!ephemeralID.empty()) j["ephemeralId"] = ephemeralID;
  j["message"] = message;
  putLocalPrepare(orgID, stack, deploymentTag, j);
}

ExecuteChangeSetInfo ExecuteChangeSet(const std::string& orgID, const std::string& stack,
                                      const std::string& deploymentTag) {
  std::string token = codeBuildToken();
  // Checked before anything is sent, since this call has no fallback to the stored key.
  if (token.empty()) {
    fatal::Error("ERROR: Must be run in CodeBuild");
    fatal::Exit(1);
  }
  std::string resource = prepareLocalPath(orgID, stack) + "/" + segment(deploymentTag) + "/execute";
  // Sends the very token checked above. requestWithToken would read the setting again and could
  // fall back to the stored key.
  platform::Result<std::string> body =
      requestWithAuthorization("POST", resource, Body(), false, platform::Sprintf("CodeBuildToken %s", token));
  if (!body) fatalError("ERROR: Corbelix failed to execute change set: %s\n", body.error().message);
  // The service has accepted the execution by now, so an exit on an unreadable reply does not mean
  // that it was refused.
  return decodeOrExit<ExecuteChangeSetInfo>(*body, "Failed to parse execute changeset info: %s\n",
                                            "ExecuteChangeSetInfo");
}

}  // namespace corbelixApi
