/*
 * Maps stack operations to requests and their replies to structs. Most calls build the path with
 * stackPath, send, and hand a failed request to fatalError, which must not return where a body is
 * decoded next. Two calls differ: the check turns a failed request into an empty optional, and
 * creation returns the error to its caller. Creation also accepts two shapes of reply and gives
 * back one.
 */
#include "corbelixApi/stacks.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

namespace {

// One field list serves both record types, so they cannot drift apart. Several wire names differ
// from the members: "owner" fills OrgID, "name" fills StackName and "link" fills Link, while
// "remoteLink" is a separate field.
void stackFields(codec::Fields& f, StackInfo& s) {
  f.add("name", s.StackName)
      .add("id", s.StackID)
      .add("link", s.Link)
      .add("owner", s.OrgID)
      .add("tags", s.Tags)
      .add("latestDeployedEnvironment", s.LatestDeployedEnvironment)
      .add("buildImage", s.BuildImage)
      .add("templatePath", s.TemplatePath)
      .add("framework", s.Framework)
      .add("deploymentHooksDirectory", s.DeploymentHooksDirectory)
      .add("deploymentStrategy", s.DeploymentStrategy)
      .add("remoteLink", s.RemoteLink)
      .add("codebuildSamCliVersion", s.CodebuildSamCliVersion);
}

}  // namespace

std::string stackPath(const std::string& owner, const std::string& stack) {
  return "/stacks/" + segment(owner) + "/" + segment(stack);
}

void describe(codec::Fields& f, StackInfo& s) { stackFields(f.record("StackInfo"), s); }
// The derived struct binds as its StackInfo base; just the record name differs from the line
// above.
void describe(codec::Fields& f, StacksStackGetResult& s) { stackFields(f.record("StacksStackGetResult"), s); }

void describe(codec::Fields& f, StacksStackBranchesGetResult::Branch& b) {
  f.record("Branch").add("Name", b.Name).add("Reference", b.Reference);
}
void describe(codec::Fields& f, StacksStackBranchesGetResult& r) {
  f.record("StacksStackBranchesGetResult").add("Branches", r.Branches).add("DefaultBranch", r.DefaultBranch);
}

void describe(codec::Fields& f, StacksPostResult::Error& e) {
  f.record("Error").add("Type", e.Type).add("Message", e.Message);
}
void describe(codec::Fields& f, StacksPostResult& r) {
  f.record("StacksPostResult").add("Errors", r.Errors).add("StackInfo", r.StackInfo);
}

std::vector<StackInfo> StacksGet() {
  platform::Result<std::string> body = request("GET", "/stacks", Body(), false);
  if (!body) fatalError("ERROR: Failed to get stacks: %s\n", body.error().message);
  return decodeOrExit<std::vector<StackInfo>>(*body, "Failed to parse /stacks GET response: %s\n", "[]StackInfo");
}

StacksStackGetResult StacksStackGet(const StacksStackGetParams& params) {
  platform::Result<std::string> body = request("GET", stackPath(params.OrgID, params.StackName), Body(), false);
  if (!body) fatalError("ERROR: Failed to get stack: %s\n", body.error().message);
  return decodeOrExit<StacksStackGetResult>(*body, "Failed to parse GET /stacks/{stack} response: %s\n",
                                            "StacksStackGetResult");
}

std::optional<StackInfo> StacksStackCheck(const StacksStackGetParams& params) {
  platform::Result<std::string> body = request("GET", stackPath(params.OrgID, params.StackName), Body(), false);
  // The error is dropped, so a network failure looks the same as an absent stack. A reply that
  // arrives but cannot be decoded is still handed to decodeOrExit.
  if (!body) return std::nullopt;
  return decodeOrExit<StackInfo>(*body, "Failed to parse GET /stacks/{stack} response: %s\n", "StackInfo");
}

void StacksStackDelete(const StacksStackDeleteParams& params) {
  platform::Result<std::string> body = request("DELETE", stackPath(params.Owner, params.StackName), Body(), false);
  if (!body) fatalError("ERROR: Failed to delete stack: %s\n", body.error().message);
}

void StacksStackRemotePut(const StacksStackRemotePutParams& params) {
  nlohmann::json m = nlohmann::json::object();
  // The "remote" key is sent in both cases: an empty Remote gives {"remote": null}, not a missing
  // key. The account below is left out when empty.
  if (params.Remote.empty()) {
    m["remote"] = nullptr;
  } else {
    m["remote"] = params.Remote;
  }
  if (!params.AwsAccountId.empty()) m["awsAccount"] = params.AwsAccountId;
  platform::Result<std::string> body =
      request("PUT", stackPath(params.Owner, params.StackName) + "/remote", Body::Json(Encode(m)), false);
  if (!body) fatalError("ERROR: Failed to put stack repo: %s\n", body.error().message);
}

void StacksStackRenamePost(const StacksStackRenamePostParams& params) {
  nlohmann::json m = {{"newName", params.NewName}};
  platform::Result<std::string> body =
      request("POST", stackPath(params.Owner, params.StackName) + "/rename", Body::Json(Encode(m)), false);
  if (!body) fatalError("ERROR: Failed to rename stack: %s\n", body.error().message);
}

void StacksStackPut(const StacksStackPutParams& params) {
  // Starting from an object makes a call with no settings send {}, where a default-constructed
  // value would encode as null.
  nlohmann::json m = nlohmann::json::object();
  if (!params.BuildImage.empty()) m["buildImage"] = params.BuildImage;
  if (!params.TemplatePath.empty()) m["templatePath"] = params.TemplatePath;
  // The flag separates "leave alone" from "clear". Unset, the key is absent even if a version is
  // filled in; set with an empty version, it is null; set with "1.2", it is "1.2".
  if (params.SetCodebuildSamCliVersion) {
    if (params.CodebuildSamCliVersion.empty()) {
      m["codebuildSamCliVersion"] = nullptr;
    } else {
      m["codebuildSamCliVersion"] = params.CodebuildSamCliVersion;
    }
  }
  if (!params.DeploymentStrategy.empty()) m["deploymentStrategy"] = params.DeploymentStrategy;
  // Here an empty value under a set flag goes out as "", unlike the null used for the version
  // above.
  if (params.SetDeploymentHooksDirectory) m["deploymentHooksDirectory"] = params.DeploymentHooksDirectory;
  if (!params.Framework.empty()) m["framework"] = params.Framework;
  platform::Result<std::string> body =
      request("PUT", stackPath(params.Owner, params.StackName), Body::Json(Encode(m)), false);
  if (!body) fatalError("Failed to PUT stack settings: %s\n", body.error().message);
}

StacksStackBranchesGetResult StacksStackBranchesGet(const StacksStackBranchesGetParams& params) {
  platform::Result<std::string> body =
      request("GET", stackPath(params.Owner, params.StackName) + "/branches", Body(), false);
  if (!body) fatalError("Failed to GET stack branches: %s\n", body.error().message);
  return decodeOrExit<StacksStackBranchesGetResult>(*body, "Failed to parse GET /stacks/branches response: %s\n",
                                                    "StacksStackBranchesGetResult");
}

// Request failures are returned, but a reply that cannot be parsed or decoded goes to fatalError.
// A caller that handles the returned error has therefore covered only the first kind.
platform::Result<StacksPostResult> StacksPost(const StacksPostParams& params) {
  Json j = Json::object();
  if (!params.AwsAccount.empty()) j["awsAccount"] = params.AwsAccount;
  // These two keys are sent even when Name is empty or Clone is false; the optional texts around
  // them appear only when they are not empty.
  j["clone"] = params.Clone;
  j["name"] = params.Name;
  if (!params.Provider.empty()) j["provider"] = params.Provider;
  if (!params.Location.empty()) j["location"] = params.Location;
  if (!params.Private.empty()) j["private"] = params.Private;
  if (!params.Project.empty()) j["project"] = params.Project;
  if (params.Source) {
    Json s = Json::object();
    if (!params.Source->Repository.empty()) s["repository"] = params.Source->Repository;
    if (!params.Source->Reference.empty()) s["reference"] = params.Source->Reference;
    if (!params.Source->Blueprint.empty()) s["blueprint"] = params.Source->Blueprint;
    // A Source that is present with three empty fields still sends "source": {}, whereas an absent
    // one sends no key.
    j["source"] = s;
  }
  platform::Result<std::string> body = request("POST", "/stacks", Body::Json(Encode(j)), false);
  if (!body) return body.error();

  // The reply is parsed to a generic value first, because its shape has to be known before a
  // result type can be chosen.
  platform::Result<Json> blob = codec::parse(*body);
  std::string blobError;
  if (!blob) {
    // A list, string, number or boolean is rejected here with the codec's own mismatch text. Null
    // passes and is decoded below as a bare stack record.
    blobError = blob.error().message;
  } else if (!blob->is_object() && !blob->is_null()) {
    codec::Context c;
    codec::fail(*blob, "map[string]interface {}", c);
    blobError = c.error;
  }
  if (!blobError.empty()) fatalError("Failed to unmarshal contents to blob: %s\n", blobError);

  StacksPostResult result;
  // The presence of the key decides, not its value: {"stackInfo": null} is still read as the
  // wrapped form. The lookup is exact in case.
  if (blob->is_object() && blob->contains("stackInfo")) {
    platform::Status st = DecodeJson(*blob, result, "StacksPostResult");
    if (!st) fatalError("Failed to parse POST /stacks response: %s\n", st.error().message);
    return result;
  }
  StackInfo info;
  platform::Status st = DecodeJson(*blob, info, "StackInfo");
  if (!st) fatalError("Failed to parse POST /stacks response: %s\n", st.error().message);
  // The bare record is put in the same wrapper, with Errors left empty, so callers handle one
  // shape.
  result.StackInfo = std::move(info);
  return result;
}

}  // namespace corbelixApi
