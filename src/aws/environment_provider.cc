#include "aws/environment_provider.h"

#include <cstdlib>

namespace aws {

platform::Result<Credentials> EnvironmentProvider::Retrieve() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  Credentials c{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN"), std::nullopt};
  if (c.accessKeyId.empty() || c.secretAccessKey.empty()) {
    const std::string unset = "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not both set";
    if (profile_.empty()) return platform::Error{std::string(NoCredentials) + ": " + unset, NoCredentials};
    return platform::Error{"EnvAccessKeyNotFound: profile " + profile_ + ": credential_source Environment: " + unset,
                           "EnvAccessKeyNotFound"};
  }
  return c;
}

ProviderPtr NewEnvironmentProvider(const std::string& profile) {
  return std::make_shared<EnvironmentProvider>(profile);
}

}  // namespace aws
