#include "corbelixApi/deployments.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

void describe(codec::Fields& f, CodeBuildInfo& c) {
  f.record("CodeBuildInfo").add("id", c.ID).add("region", c.Region);
}

void describe(codec::Fields& f, Deployment& d) {
  f.record("Deployment")
      .add("id", d.ID)
      .add("timestamp", d.Timestamp)
      .add("version", d.Version)
      .add("status", d.Status)
      .add("finishedTimestamp", d.FinishedTimestamp)
      .add("message", d.Message)
      .add("changeSet", d.ChangeSet)
      .add("codebuild", d.Codebuild);
}

void describe(codec::Fields& f, StacksEnvironmentsDeploymentsGetResult& r) {
  f.record("StacksEnvironmentsDeploymentsGetResult")
      .add("stackEnvironmentId", r.StackEnvironmentId)
      .add("deployments", r.Deployments)
      .add("prepared", r.Prepared)
      .add("cloudFormationStackName", r.CloudFormationStackName);
}

void describe(codec::Fields& f, LatestPrepareOrDeployment& l) {
  f.record("LatestPrepareOrDeployment")
      .add("id", l.Id)
      .add("changeSet", l.ChangeSet)
      .add("finishedTimestamp", l.FinishedTimestamp)
      .add("message", l.Message)
      .add("status", l.Status)
      .add("timestamp", l.Timestamp)
      .add("version", l.Version)
      .add("codebuildId", l.CodebuildId);
}

void describe(codec::Fields& f, StacksDeploymentsByEnvironmentEntry& e) {
  f.record("StacksDeploymentsByEnvironmentEntry")
      .add("id", e.Id)
      .add("owner", e.Owner)
      .add("name", e.Name)
      .add("region", e.Region)
      .add("accountId", e.AccountId)
      .add("cloudFormationStackName", e.CloudFormationStackName)
      .add("latestPrepare", e.LatestPrepare)
      .add("latestDeployment", e.LatestDeployment);
}

namespace {

std::string deploymentsPath(const std::string& owner, const std::string& stack, const std::string& environment) {
  return stackPath(owner, stack) + "/environments/" + segment(environment) + "/deployments";
}

}  // namespace

std::string AwsConsoleHost(const std::string& region) {
  if (region.empty()) return "https://console.aws.amazon.com";
  return "https://" + region + ".console.aws.amazon.com";
}

platform::Result<StacksEnvironmentsDeploymentsGetResult> LookupStacksEnvironmentsDeployments(
    const StacksEnvironmentsDeploymentsGetParams& params) {
  std::string resource = deploymentsPath(params.OrgID, params.StackName, params.EnvironmentName);
  if (!params.EphemeralID.empty()) resource += "?ephemeralId=" + queryEscape(params.EphemeralID);
  platform::Result<std::string> body = requestWithToken("GET", resource, Body());
  if (!body) return platform::Error{"Failed to get stack: " + body.error().message, "request"};
  StacksEnvironmentsDeploymentsGetResult result;
  platform::Status st = Decode(*body, result, "StacksEnvironmentsDeploymentsGetResult");
  if (!st)
    return platform::Error{"Failed to parse GET /stacks/.../deployments response: " + st.error().message, "decode"};
  return result;
}

StacksEnvironmentsDeploymentsGetResult StacksEnvironmentsDeploymentsGet(
    const StacksEnvironmentsDeploymentsGetParams& params) {
  auto result = LookupStacksEnvironmentsDeployments(params);
  if (!result) fatalError(result.error().code == "request" ? "ERROR: %s\n" : "%s\n", result.error().message);
  return std::move(result).value();
}

StacksDeploymentsByEnvironmentResult StacksDeploymentsByEnvironmentGet(
    const StacksDeploymentsByEnvironmentGetParams& params) {
  std::string resource = stackPath(params.Owner, params.Stack) + "/environments/deployments";
  platform::Result<std::string> body = request("GET", resource, Body(), false);
  if (!body) fatalError("ERROR: Failed to get stack deployments: %s\n", body.error().message);
  auto byName = decodeOrExit<std::map<std::string, StacksDeploymentsByEnvironmentResult>>(
      *body, "Failed to parse getDeploymentsByEnvironment result: %s\n",
      "map[string][]StacksDeploymentsByEnvironmentEntry");
  auto it = byName.find("environments");
  if (it == byName.end()) {
    fatal::Error("Failed to find environments from getDeploymentsByEnvironment");
    fatal::Exit(1);
  }
  return std::move(it->second);
}

platform::Result<PrepareDeploymentResult> PrepareDeployment(const PrepareDeploymentParams& params) {
  nlohmann::json m = {{"environment", params.EnvironmentName}, {"reference", params.Reference}};
  if (params.BuildStrategy == "codebuild") {
    m["useCodeBuild"] = "true";
    if (!params.CliVersion.empty()) m["cliVersion"] = params.CliVersion;
  } else if (params.BuildStrategy == "legacy") {
    m["useLegacyBuild"] = "true";
  }
  if (!params.CloudFormationStackName.empty()) m["cloudFormationStackName"] = params.CloudFormationStackName;
  std::string resource = stackPath(params.Owner, params.StackName) + "/prepare";
  platform::Result<std::string> body = request("POST", resource, Body::Json(Encode(m)), false);
  if (!body) return body.error();

  Deployment d;
  platform::Status st = Decode(*body, d, "Deployment");
  if (!st) return platform::Error{"Failed to parse server response: " + st.error().message, {}};
  PrepareDeploymentResult result;
  result.ID = d.ID;
  result.Status = d.Status;
  result.CodebuildID = d.Codebuild.ID;
  if (!d.Codebuild.ID.empty()) {
    result.CodebuildLink = AwsConsoleHost(d.Codebuild.Region) +
                           platform::Sprintf("/codesuite/codebuild/projects/CorbelixFactory/build/%s/log",
                                             d.Codebuild.ID);
  }
  return result;
}

platform::Result<DeploymentStatus> GetDeploymentStatus(int64_t deploymentID, const std::string& owner,
                                                       const std::string& stack, const std::string& environment) {
  platform::Result<std::string> body = request("GET", deploymentsPath(owner, stack, environment), Body(), false);
  if (!body) return platform::Error{"Failed to get deployments: " + body.error().message, {}};
  StacksEnvironmentsDeploymentsGetResult r;
  platform::Status st = Decode(*body, r, "StacksEnvironmentsDeploymentsGetResult");
  if (!st) return platform::Error{"Failed to parse deployment status response: " + st.error().message, {}};
  if (r.Prepared.ID != deploymentID) {
    return platform::Error{platform::Sprintf("Error: got deployment ID %v, expected %v. Multiple %s-%s prepares in "
                                             "progress?",
                                             r.Prepared.ID, deploymentID, stack, environment),
                           {}};
  }
  return DeploymentStatus{r.Prepared.Status, r.Prepared.Message, r.Prepared.ChangeSet};
}

void DeleteEphemeralDeployment(const std::string& orgID, const std::string& stack, const std::string& environment,
                               const std::string& ephemeralID) {
  std::string token = codeBuildToken();
  if (token.empty()) {
    colorError("%s", errorText("This command can only be run inside an authorized codebuild job\n"));
    fatal::Exit(1);
  }
  std::string resource =
      stackPath(orgID, stack) + "/environments/" + segment(environment) + "/" + segment(ephemeralID);
  platform::Result<std::string> body =
      requestWithAuthorization("DELETE", resource, Body(), false, platform::Sprintf("CodeBuildToken %s", token));
  if (!body) fatalError("ERROR: Failed to delete ephemeral deployment: %s\n", body.error().message);
}

}  // namespace corbelixApi
