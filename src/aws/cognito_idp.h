// Amazon Cognito user pools: the two operations of the SRP sign-in, sent
// unsigned.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "aws/client.h"

namespace aws {

ServiceInfo CognitoIdentityProviderService();

struct InitiateAuthInput {
  std::string AuthFlow;
  std::string ClientId;
  std::map<std::string, std::string> AuthParameters;
};

struct AuthenticationResultType {
  std::string AccessToken;
  std::string IdToken;
  std::string RefreshToken;
  std::string TokenType;
  long long ExpiresIn = 0;
};

struct InitiateAuthOutput {
  std::string ChallengeName;
  std::map<std::string, std::string> ChallengeParameters;
  std::string Session;
  std::optional<AuthenticationResultType> AuthenticationResult;
};

struct RespondToAuthChallengeInput {
  std::string ChallengeName;
  std::string ClientId;
  std::string Session;
  std::map<std::string, std::string> ChallengeResponses;
};

using RespondToAuthChallengeOutput = InitiateAuthOutput;

class CognitoIdentityProvider {
 public:
  explicit CognitoIdentityProvider(const Session& session) : client_(session, CognitoIdentityProviderService()) {}
  virtual ~CognitoIdentityProvider() = default;
  virtual platform::Result<InitiateAuthOutput> InitiateAuth(const InitiateAuthInput& input);
  virtual platform::Result<RespondToAuthChallengeOutput> RespondToAuthChallenge(
      const RespondToAuthChallengeInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
