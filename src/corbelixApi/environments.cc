/*
 * Turns calls about environments into HTTP requests and decodes the JSON replies into records.
 * Each call escapes the names into a path, sends through request or requestWithToken, then
 * decodes. GetEnvironment hands failures back as a Result; the other calls print the cause and end
 * the process with status 1, so they return only on success. The reads of one environment and of
 * the list accept the build token, while creating, deleting and reading deployments use the stored
 * key.
 */
#include "corbelixApi/environments.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

void describe(codec::Fields& f, Environment& e) {
  f.record("Environment").add("name", e.Name).add("region", e.Region).add("accountId", e.AccountID).add("owner", e.Owner);
}

void describe(codec::Fields& f, EnvironmentsPostResult& r) {
  f.record("EnvironmentsPostResult")
      .add("owner", r.Owner)
      .add("name", r.Name)
      .add("region", r.Region)
      .add("accountId", r.AccountId);
}

void describe(codec::Fields& f, EnvironmentStackDeployments& e) {
  f.record("EnvironmentStackDeployments").add("name", e.Name).add("link", e.Link).add("deployments", e.Deployments);
}

// Owner comes first here but second in GetEnvironment; both are strings, so the compiler won't
// catch a swap. Owner "org1" and name "a/b" give "/environments/org1/a%2Fb".
std::string environmentPath(const std::string& owner, const std::string& name) {
  return "/environments/" + segment(owner) + "/" + segment(name);
}

platform::Result<Environment> GetEnvironment(const std::string& name, const std::string& owner) {
  platform::Result<std::string> body = requestWithToken("GET", environmentPath(owner, name), Body());
  if (!body) return body.error();
  Environment e;
  platform::Status st = Decode(*body, e, "Environment");
  // A request error above keeps its code, so a caller can still recognise a missing login; a parse
  // error gets an empty code.
  if (!st) return platform::Error{"Failed to parse server response: " + st.error().message, {}};
  return e;
}

std::vector<Environment> EnvironmentsGet() {
  platform::Result<std::string> body = requestWithToken("GET", "/environments", Body());
  if (!body) fatalError("ERROR: Failed to get environments: %s\n", body.error().message);
  return decodeOrExit<std::vector<Environment>>(*body, "ERROR: Failed to parse server response: %s\n",
                                                "[]Environment");
}

EnvironmentsPostResult EnvironmentsPost(const EnvironmentsPostParams& params) {
  Json j = Json::object();
  j["name"] = params.Name;
  j["region"] = params.Region;
  j["accountId"] = params.AccountId;
  platform::Result<std::string> body = request("POST", "/environments", Body::Json(Encode(j)), false);
  if (!body) fatalError("ERROR: Failed to create environment: %s\n", body.error().message);
  // The service has already accepted the creation here, so an exit on an unreadable reply does not
  // mean that nothing was created.
  return decodeOrExit<EnvironmentsPostResult>(*body, "Failed to parse POST /environments response: %s\n",
                                              "EnvironmentsPostResult");
}

void EnvironmentsDelete(const EnvironmentsDeleteParams& params) {
  platform::Result<std::string> body = request("DELETE", environmentPath(params.Owner, params.Name), Body(), false);
  if (!body) fatalError("ERROR: Failed to delete environment: %s\n", body.error().message);
}

EnvironmentDeployments EnvironmentsDeploymentsGet(const EnvironmentsDeploymentsGetParams& params) {
  platform::Result<std::string> body =
      request("GET", environmentPath(params.Owner, params.Name) + "/deployments", Body(), false);
  if (!body) fatalError("ERROR: Failed to get environments deployments: %s\n", body.error().message);
  auto byName = decodeOrExit<std::map<std::string, EnvironmentDeployments>>(
      *body, "Failed to parse /environments/../deployments GET response: %s\n",
      "map[string][]EnvironmentStackDeployments");
  auto it = byName.find("deployments");
  // Using find keeps a missing key apart from an empty list: {"deployments": []} returns an empty
  // vector, while {} ends the process. The map's [] operator would insert an empty list and hide
  // the difference.
  if (it == byName.end()) {
    fatal::Error("Server response does not include 'deployments'");
    fatal::Exit(1);
  }
  return std::move(it->second);
}

}  // namespace corbelixApi
