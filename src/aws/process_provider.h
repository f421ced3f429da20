// Credentials printed by a program of the user's (`credential_process`),
// as JSON: Version 1, AccessKeyId, SecretAccessKey and, for temporary
// keys, SessionToken and Expiration.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "aws/credentials.h"

namespace aws {

// Runs a command line through the shell with the process's environment and
// standard error, within the time limit, and returns what it printed.
using CommandRunner =
    std::function<platform::Result<std::string>(const std::string& command, std::chrono::milliseconds limit)>;

class ProcessProvider : public CredentialsProvider {
 public:
  // `profile` names the profile in messages.
  ProcessProvider(std::string profile, std::string command, CommandRunner run)
      : profile_(std::move(profile)), command_(std::move(command)), run_(std::move(run)) {}
  platform::Result<Credentials> Retrieve() override;

 private:
  std::string profile_;
  std::string command_;
  CommandRunner run_;
};

// The process's reply; the error says what is wrong with it.
platform::Result<Credentials> ParseProcessCredentials(std::string_view reply);

}  // namespace aws
