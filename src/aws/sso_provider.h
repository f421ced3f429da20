// Role credentials from IAM Identity Center: the portal's GetRoleCredentials
// with the token that `aws sso login` cached.
#pragma once

#include <string>

#include "aws/credentials.h"
#include "aws/endpoints.h"
#include "aws/transport.h"

namespace aws {

inline ServiceInfo SsoPortalService() { return {"SSO", "portal.sso", "awsssoportal", false}; }

struct SsoParams {
  std::string profile;  // names the profile in messages
  std::string setting;  // "sso_session NAME" or "sso_start_url URL", for messages
  std::string startUrl;
  std::string region;
  std::string accountId;
  std::string roleName;
  std::string cacheKey;  // the session's name, or the start URL without one
};

// ~/.aws/sso/cache/<SHA-1 of the key, in hex>.json
std::string SsoTokenCachePath(const std::string& cacheKey);

class SsoProvider : public CredentialsProvider {
 public:
  SsoProvider(SsoParams params, TransportOptions transport)
      : params_(std::move(params)), transport_(std::move(transport)) {}
  platform::Result<Credentials> Retrieve() override;

 private:
  SsoParams params_;
  TransportOptions transport_;
};

}  // namespace aws
