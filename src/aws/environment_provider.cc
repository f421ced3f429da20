#include "aws/environment_provider.h"

#include <cstdlib>
#include <utility>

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
  // The key and the token go into every request's headers.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"AWS_ACCESS_KEY_ID", c.accessKeyId},
                                    {"AWS_SESSION_TOKEN", c.sessionToken}}) {
    if (value.find_first_of("\r\n") != std::string::npos)
      return platform::Error{"EnvAccessKeyInvalid: environment variable " + std::string(name) +
                                 " holds a line break (CR or LF), which a header cannot carry",
                             "EnvAccessKeyInvalid"};
  }
  return c;
}

ProviderPtr NewEnvironmentProvider(const std::string& profile) {
  return std::make_shared<EnvironmentProvider>(profile);
}

}  // namespace aws
