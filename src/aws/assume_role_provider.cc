#include "aws/assume_role_provider.h"

#include "aws/sts.h"
#include "platform/clock.h"

namespace aws {

platform::Result<Credentials> AssumeRoleProvider::Retrieve() {
  AssumeRoleInput in;
  in.RoleArn = params_.roleArn;
  in.RoleSessionName = params_.roleSessionName;
  if (in.RoleSessionName.empty()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::CurrentClock().Now().time_since_epoch());
    in.RoleSessionName = "corbelix-" + std::to_string(ms.count());
  }
  in.ExternalId = params_.externalId;
  in.DurationSeconds = params_.durationSeconds;
  if (!params_.mfaSerial.empty()) {
    if (!mfa_)
      return platform::Error{"AssumeRoleTokenProviderNotSetError: assume role with MFA enabled, but no token provider",
                             "AssumeRoleTokenProviderNotSetError"};
    auto code = mfa_(params_.mfaSerial);
    if (!code) return code.error();
    in.SerialNumber = params_.mfaSerial;
    in.TokenCode = code.value();
  }
  auto out = STS(source_).AssumeRole(in);
  if (!out) return out.error();
  return out->credentials;
}

}  // namespace aws
