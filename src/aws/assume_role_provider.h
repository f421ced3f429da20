// Credentials of a role, assumed through STS with the credentials of a
// source provider; the MFA code, when the role needs one, comes from a
// token callback.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "aws/credentials.h"
#include "aws/session.h"

namespace aws {

// Returns the current code of the MFA device `serial`. The program's asks
// the user on the terminal; this layer reads nothing itself.
using MfaTokenProvider = std::function<platform::Result<std::string>(const std::string& serial)>;

struct AssumeRoleParams {
  std::string roleArn;
  std::string roleSessionName;  // a generated one when empty
  std::string externalId;
  std::string mfaSerial;
  std::optional<int> durationSeconds;
};

class AssumeRoleProvider : public CredentialsProvider {
 public:
  // `source` is the session STS is called through (its credentials, region
  // and transport).
  AssumeRoleProvider(Session source, AssumeRoleParams params, MfaTokenProvider mfa)
      : source_(std::move(source)), params_(std::move(params)), mfa_(std::move(mfa)) {}
  platform::Result<Credentials> Retrieve() override;
  std::string RoleArn() const override { return params_.roleArn; }

 private:
  Session source_;
  AssumeRoleParams params_;
  MfaTokenProvider mfa_;
};

}  // namespace aws
