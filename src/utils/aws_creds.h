// The choice of the user's AWS credentials: flags, environment, the
// container endpoint, a profile of the shared files, or typed keys.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "aws/credentials.h"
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

// Chooses the credentials; may prompt, print and end the process.
AwsCreds GetAWSCreds();

// The chain of the environment's keys (taken on a terminal only when the
// user says so) and the container endpoint's, then, on a terminal, a
// profile picked or keys typed by the user.
AwsCreds promptCreds();
// The record of the environment's keys, with AWS_REGION; a session token
// only when one is set.
AwsCreds environmentCreds(const aws::Credentials& keys);
// The record of the container endpoint's keys, whose token is there even
// when empty; says that it uses them.
AwsCreds containerCreds(const aws::Credentials& keys);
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

}  // namespace utils
