// AWS credentials and the provider interface every credential source
// implements. A provider may be asked many times; those that fetch from a
// peer sit behind a CachedProvider.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace aws {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty when there is none
  std::optional<std::chrono::system_clock::time_point> expiration;
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual platform::Result<Credentials> Retrieve() = 0;
  // The role these credentials are assumed into, when they come from a role
  // assumption; empty otherwise.
  virtual std::string RoleArn() const { return {}; }
};

using ProviderPtr = std::shared_ptr<CredentialsProvider>;

// The code of a failure that says only that a provider has nothing to give:
// a chain then asks its next provider.
inline constexpr const char* NoCredentials = "NoCredentials";

}  // namespace aws
