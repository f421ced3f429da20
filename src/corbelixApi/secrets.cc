/*
 * Turns each secrets operation into one request under the environment's path. The writing calls
 * encode a small JSON object and ignore the body of a successful reply; the reading call decodes
 * it into a map. A failed request is handed to fatalError, and the reading call relies on that not
 * returning, because it dereferences the body next.
 */
#include "corbelixApi/secrets.h"

#include "corbelixApi/internal.h"

namespace corbelixApi {

// The secret's name is the key of the enclosing map. No value is bound here, so a listing carries
// descriptions alone.
void describe(codec::Fields& f, EnvironmentsSecretsGetResult::Secret& s) {
  f.record("Secret").add("Description", s.Description);
}

void describe(codec::Fields& f, EnvironmentsSecretsGetResult& r) {
  f.record("EnvironmentsSecretsGetResult").add("Secrets", r.Secrets);
}

namespace {

std::string secretPath(const std::string& owner, const std::string& name, const std::string& secret) {
  return environmentPath(owner, name) + "/secrets/" + segment(secret);
}

}  // namespace

EnvironmentsSecretsGetResult EnvironmentsSecretsGet(const EnvironmentsSecretsGetParams& params) {
  platform::Result<std::string> body =
      request("GET", environmentPath(params.Owner, params.Name) + "/secrets", Body(), false);
  if (!body) fatalError("ERROR: Failed to get environment secrets: %s\n", body.error().message);
  return decodeOrExit<EnvironmentsSecretsGetResult>(*body, "ERROR: Failed to parse server response: %s\n",
                                                    "EnvironmentsSecretsGetResult");
}

void EnvironmentsSecretsPut(const EnvironmentsSecretsPutParams& params) {
  nlohmann::json m = {{"value", params.Value}};
  // The flag decides, not the text: with it set, an empty description is sent as ""; without it
  // the key is left out.
  if (params.DescriptionPresent) m["description"] = params.Description;
  platform::Result<std::string> body =
      request("PUT", secretPath(params.Owner, params.Name, params.Secret), Body::Json(Encode(m)), false);
  if (!body) fatalError("ERROR: Failed to set environment secret: %s\n", body.error().message);
}

void EnvironmentsSecretsPost(const EnvironmentsSecretsPostParams& params) {
  nlohmann::json m = {{"value", params.Value}};
  // There is no presence flag here, so an empty description is left out of the body rather than
  // sent as "".
  if (!params.Description.empty()) m["description"] = params.Description;
  platform::Result<std::string> body =
      request("POST", secretPath(params.Owner, params.Name, params.Secret), Body::Json(Encode(m)), false);
  if (!body) fatalError("ERROR: Failed to create environment secret: %s\n", body.error().message);
}

void EnvironmentsSecretsDelete(const EnvironmentsSecretsDeleteParams& params) {
  platform::Result<std::string> body =
      request("DELETE", secretPath(params.Owner, params.Name, params.Secret), Body(), false);
  if (!body) fatalError("ERROR: Failed to delete environment secret: %s\n", body.error().message);
}

}  // namespace corbelixApi
