#include "utils/aws_creds.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "aws/shared_config.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"

namespace utils {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string homePath() { return aws::HomeDir(); }
std::string awsConfigPath() { return aws::ConfigFilePath(); }
std::string awsCredentialsPath() { return aws::CredentialsFilePath(); }

AwsCreds environmentCreds(const aws::Credentials& keys) {
  AwsCreds c;
  c.AccessKeyID = keys.accessKeyId;
  c.SecretAccessKey = keys.secretAccessKey;
  c.Region = env("AWS_REGION");
  if (!keys.sessionToken.empty()) c.SessionToken = keys.sessionToken;
  return c;
}

AwsCreds containerCreds(const aws::Credentials& keys) {
  fatal::ColorOutput(fatal::GreenText.Wrap("    Using ECS container credentials\n"));
  AwsCreds c;
  c.AccessKeyID = keys.accessKeyId;
  c.SecretAccessKey = keys.secretAccessKey;
  c.SessionToken = keys.sessionToken;
  return c;
}

std::vector<std::string> listAwsProfiles() {
  std::set<std::string> names;
  std::string configPath = awsConfigPath();
  if (auto config = aws::ReadIniFile(configPath)) {
    for (const auto& section : config->sections) {
      if (section.name == "DEFAULT") continue;
      if (section.name == "default") names.insert("default");
      else if (auto name = aws::SectionName(section.name, "profile")) names.insert(*name);
    }
  }
  if (!names.empty()) fatal::ColorOutput(fatal::GreenText.Wrap("\n    Detected AWS profiles in %s\n"), configPath);
  else fatal::Fprintf(stdout, "    No AWS profiles found in %s\n", configPath);

  std::string credentialsPath = awsCredentialsPath();
  bool added = false;
  auto credentials = aws::ReadIniFile(credentialsPath);
  if (!credentials && credentials.error().code != "NotFound") {
    fatal::Fprintf(stderr, "Warning: Failed to read AWS config file %s: %s\n", credentialsPath,
                   credentials.error().message);
  } else if (credentials) {
    for (const auto& section : credentials->sections)
      if (section.name != "DEFAULT" && names.insert(section.name).second) added = true;
  }
  if (!added) fatal::Fprintf(stdout, "    No AWS profiles found in %s\n", credentialsPath);
  else fatal::ColorOutput(fatal::GreenText.Wrap("    Detected AWS profiles in %s\n"), credentialsPath);
  return {names.begin(), names.end()};  // std::set keeps byte order
}

}  // namespace utils
