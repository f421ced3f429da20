#include "aws/cognito_idp.h"

#include "aws/json_protocol.h"

namespace aws {

namespace {

constexpr const char* kTarget = "AWSCognitoIdentityProviderService";

std::map<std::string, std::string> stringMap(const nlohmann::json& j) {
  std::map<std::string, std::string> out;
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  return out;
}

std::string text(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

InitiateAuthOutput readChallenge(const nlohmann::json& reply) {
  InitiateAuthOutput out;
  out.ChallengeName = text(reply, "ChallengeName");
  out.Session = text(reply, "Session");
  if (auto it = reply.find("ChallengeParameters"); it != reply.end()) out.ChallengeParameters = stringMap(*it);
  if (auto it = reply.find("AuthenticationResult"); it != reply.end() && it->is_object()) {
    AuthenticationResultType r;
    r.AccessToken = text(*it, "AccessToken");
    r.IdToken = text(*it, "IdToken");
    r.RefreshToken = text(*it, "RefreshToken");
    r.TokenType = text(*it, "TokenType");
    if (auto e = it->find("ExpiresIn"); e != it->end() && e->is_number_integer()) r.ExpiresIn = e->get<long long>();
    out.AuthenticationResult = r;
  }
  return out;
}

}  // namespace

ServiceInfo CognitoIdentityProviderService() {
  return {"COGNITO_IDENTITY_PROVIDER", "cognito-idp", "cognito-idp", false};
}

platform::Result<InitiateAuthOutput> CognitoIdentityProvider::InitiateAuth(const InitiateAuthInput& input) {
  nlohmann::json body{{"AuthFlow", input.AuthFlow}, {"ClientId", input.ClientId}};
  body["AuthParameters"] = input.AuthParameters;
  auto reply = JsonCall(client_, kTarget, "InitiateAuth", body, /*sign=*/false);
  if (!reply) return reply.error();
  return readChallenge(*reply);
}

platform::Result<RespondToAuthChallengeOutput> CognitoIdentityProvider::RespondToAuthChallenge(
    const RespondToAuthChallengeInput& input) {
  nlohmann::json body{{"ChallengeName", input.ChallengeName}, {"ClientId", input.ClientId}};
  if (!input.Session.empty()) body["Session"] = input.Session;
  body["ChallengeResponses"] = input.ChallengeResponses;
  auto reply = JsonCall(client_, kTarget, "RespondToAuthChallenge", body, /*sign=*/false);
  if (!reply) return reply.error();
  return readChallenge(*reply);
}

}  // namespace aws
