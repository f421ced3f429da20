// Keys in AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN,
// read when asked: a role's `credential_source = Environment`, and the
// first step of the default chain.
#pragma once

#include <string>

#include "aws/credentials.h"

namespace aws {

class EnvironmentProvider : public CredentialsProvider {
 public:
  explicit EnvironmentProvider(std::string profile) : profile_(std::move(profile)) {}
  platform::Result<Credentials> Retrieve() override;

 private:
  std::string profile_;  // names the profile in messages
};

// With an empty profile the provider is a chain's step: missing keys are
// NoCredentials.
ProviderPtr NewEnvironmentProvider(const std::string& profile);

}  // namespace aws
