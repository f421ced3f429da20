/*
 * Turns a typed secret lookup into one JSON call and copies the reply into a typed result, handing
 * a failed call's error back unchanged.
 */
#include "aws/secretsmanager.h"

#include "aws/json_protocol.h"
#include "platform/base64.h"

namespace aws {

platform::Result<GetSecretValueOutput> SecretsManager::GetSecretValue(const GetSecretValueInput& input) {
  nlohmann::json body{{"SecretId", input.SecretId}};
  // An empty version field is left out of the request, not sent as an empty string.
  if (!input.VersionId.empty()) body["VersionId"] = input.VersionId;
  if (!input.VersionStage.empty()) body["VersionStage"] = input.VersionStage;
  auto reply = JsonCall(client_, "secretsmanager", "GetSecretValue", body);
  if (!reply) return reply.error();
  const auto& b = *reply;
  // The contains test must come first, since operator[] on a const json is undefined for a missing
  // key. A missing or non-string field reads as empty.
  auto str = [&](const char* k) { return b.contains(k) && b[k].is_string() ? b[k].get<std::string>() : std::string(); };
  GetSecretValueOutput out;
  out.ARN = str("ARN");
  out.Name = str("Name");
  out.VersionId = str("VersionId");
  // Assigned only when present, so an empty text differs from an absent one.
  if (b.contains("SecretString") && b["SecretString"].is_string()) out.SecretString = b["SecretString"].get<std::string>();
  if (b.contains("SecretBinary") && b["SecretBinary"].is_string()) {
    auto bytes = platform::Base64Decode(b["SecretBinary"].get<std::string>());
    if (!bytes)
      return platform::Error{"SerializationError: GetSecretValue reply holds a SecretBinary that is not base64",
                             "SerializationError"};
    out.SecretBinary = std::move(*bytes);
  }
  if (b.contains("VersionStages") && b["VersionStages"].is_array())
    for (const auto& s : b["VersionStages"])
      if (s.is_string()) out.VersionStages.push_back(s.get<std::string>());
  return out;
}

}  // namespace aws
