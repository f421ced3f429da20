#include "utils/aws_creds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "aws/encoding.h"
#include "aws/shared_config.h"
#include "aws/transport.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/endpoints.h"

namespace utils {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

[[noreturn]] void failCreds(const char* format, const std::string& a, const std::string& b) {
  fatal::Error(format, a, b);
  fatal::Exit(1);
}

}  // namespace

std::string homePath() { return aws::HomeDir(); }
std::string awsConfigPath() { return aws::ConfigFilePath(); }
std::string awsCredentialsPath() { return aws::CredentialsFilePath(); }

std::optional<AwsCreds> getCredsFromEnvVars() {
  AwsCreds c;
  c.AccessKeyID = env("AWS_ACCESS_KEY_ID");
  c.SecretAccessKey = env("AWS_SECRET_ACCESS_KEY");
  if (c.AccessKeyID.empty() || c.SecretAccessKey.empty()) return std::nullopt;
  c.Region = env("AWS_REGION");
  if (std::string t = env("AWS_SESSION_TOKEN"); !t.empty()) c.SessionToken = t;
  return c;
}

AwsCreds getEcsNetworkCreds(const std::string& relativeUri) {
  std::string base = platform::ContainerCredentialsUrl();
  std::string address = base + relativeUri;
  auto url = aws::ParseUrl(address);
  auto baseUrl = aws::ParseUrl(base);
  // The relative address may only add a path: "@host/..." would send the
  // request to another peer.
  if (!url || !baseUrl || (url->scheme != "http" && url->scheme != "https") || relativeUri.empty() ||
      relativeUri[0] != '/' || url->Authority() != baseUrl->Authority()) {
    fatal::Error("Failed to create http request: %s\n", "invalid address " + platform::Quote(address));
    fatal::Exit(1);
  }
  aws::HttpRequest request;
  request.url = address;
  aws::TransportOptions limits;
  limits.connectTimeout = std::chrono::seconds(5);
  limits.timeout = std::chrono::seconds(30);
  auto reply = aws::Send(request, limits);
  if (!reply && reply.error().code == "BodyReadError")
    failCreds("Failed to read creds from %s: %s\n", address, reply.error().message);
  if (!reply) failCreds("Failed to get creds from %s: %s\n", address, reply.error().message);
  if (reply->status != 200) failCreds("Failed to get creds from %s: %s\n", address, reply->StatusLine());
  EcsCreds ecs;
  std::string error;
  if (!parseEcsCreds(reply->body, ecs, error)) failCreds("Failed to unmarshal creds from %s: %s\n", address, error);
  fatal::ColorOutput(fatal::GreenText.Wrap("    Using ECS container credentials\n"));
  AwsCreds c;
  c.AccessKeyID = ecs.AccessKeyId;
  c.SecretAccessKey = ecs.SecretAccessKey;
  c.SessionToken = ecs.Token;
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
