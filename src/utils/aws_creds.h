// The choice of the user's AWS credentials: flags, environment, the
// container endpoint, a profile of the shared files, or typed keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace utils {

// Either the two keys or a profile are set.
struct AwsCreds {
  std::string Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::optional<std::string> SessionToken;  // absent is not the same as empty
  std::string Profile;
};

// The reply of the container credentials endpoint.
struct EcsCreds {
  std::string RoleArn;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string Token;
  std::string Expiration;
};

// Chooses the credentials; may prompt, print and end the process.
AwsCreds GetAWSCreds();

AwsCreds promptCreds();
// The keys of AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY when both are set.
std::optional<AwsCreds> getCredsFromEnvVars();
// Fetches the container's credentials from the endpoint plus relativeUri.
AwsCreds getEcsNetworkCreds(const std::string& relativeUri);
// A profile of the shared files picked by the user; none when there are
// none or the user picks none.
std::optional<std::string> promptAwsProfile();
std::optional<std::string> promptForSessionToken();
// The profile names of the shared files, sorted, with the lines that say
// where they were found.
std::vector<std::string> listAwsProfiles();

std::string homePath();
std::string awsConfigPath();
std::string awsCredentialsPath();

// Runs a profile's `credential_process` through /bin/sh with the process's
// environment, standard input and standard error; its standard output (at
// most 1 MiB) is the value. Past the limit the program is killed.
platform::Result<std::string> runCredentialProcess(const std::string& command, std::chrono::milliseconds limit);

// Decodes the endpoint's reply; members match by name in any letter case.
bool parseEcsCreds(const std::string& body, EcsCreds& out, std::string& error);

}  // namespace utils
