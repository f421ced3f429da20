#include "aws/sts.h"

#include "aws/encoding.h"
#include "aws/query_protocol.h"

namespace aws {

namespace {
constexpr const char* version = "2011-06-15";
}

ServiceInfo StsService() { return {"STS", "sts", "sts", false}; }

platform::Result<GetCallerIdentityOutput> STS::GetCallerIdentity() {
  auto reply = QueryCall(client_, "GetCallerIdentity", version, {});
  if (!reply) return reply.error();
  return GetCallerIdentityOutput{ChildText(reply->result, "Account"), ChildText(reply->result, "Arn"),
                                 ChildText(reply->result, "UserId")};
}

platform::Result<AssumeRoleOutput> STS::AssumeRole(const AssumeRoleInput& input) {
  QueryParams params{{"RoleArn", input.RoleArn}, {"RoleSessionName", input.RoleSessionName}};
  if (input.DurationSeconds) params.emplace_back("DurationSeconds", std::to_string(*input.DurationSeconds));
  if (!input.ExternalId.empty()) params.emplace_back("ExternalId", input.ExternalId);
  if (!input.SerialNumber.empty()) params.emplace_back("SerialNumber", input.SerialNumber);
  if (!input.TokenCode.empty()) params.emplace_back("TokenCode", input.TokenCode);
  auto reply = QueryCall(client_, "AssumeRole", version, params);
  if (!reply) return reply.error();
  AssumeRoleOutput out;
  pugi::xml_node c = reply->result.child("Credentials");
  out.credentials.accessKeyId = ChildText(c, "AccessKeyId");
  out.credentials.secretAccessKey = ChildText(c, "SecretAccessKey");
  out.credentials.sessionToken = ChildText(c, "SessionToken");
  out.credentials.expiration = ParseIso8601(ChildText(c, "Expiration"));
  pugi::xml_node user = reply->result.child("AssumedRoleUser");
  out.AssumedRoleArn = ChildText(user, "Arn");
  out.AssumedRoleId = ChildText(user, "AssumedRoleId");
  if (out.credentials.accessKeyId.empty())
    return platform::Error{"SerializationError: AssumeRole reply holds no credentials", "SerializationError"};
  return out;
}

}  // namespace aws
