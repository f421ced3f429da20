// The credentials of a profile of the shared files, as the AWS SDKs read
// them: a role (role_arn) assumed with the credentials of its source profile
// (which may itself be a role: a chain of providers) or of its
// credential_source; else IAM Identity Center (sso_session or the sso_*
// settings), keys of the credentials file, credential_process, keys of the
// config file, in this order.
#pragma once

#include <string>

#include "aws/assume_role_provider.h"
#include "aws/credentials.h"
#include "aws/process_provider.h"
#include "aws/shared_config.h"

namespace aws {

struct ProfileOptions {
  std::string profile;
  // Where STS is called for role assumptions; empty uses the global
  // endpoint.
  std::string region;
  // Without it, profiles with `mfa_serial` fail.
  MfaTokenProvider mfa;
  // Runs `credential_process`; without it such profiles fail.
  CommandRunner runCommand;
  TransportOptions transport;
  RetryOptions retry;
};

// Builds the provider without calling any peer; role assumptions happen at
// the first Retrieve.
platform::Result<ProviderPtr> NewProfileProvider(const SharedFiles& files, const ProfileOptions& options);

// A session on a profile: the region is the given one, else AWS_REGION, else
// the profile's own `region`.
platform::Result<Session> NewProfileSession(const ProfileOptions& options);

}  // namespace aws
