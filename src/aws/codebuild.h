// AWS CodeBuild (JSON 1.1).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "aws/client.h"

namespace aws {

struct BuildPhase {
  std::string phaseType;
  std::string phaseStatus;
  std::optional<std::chrono::system_clock::time_point> startTime;
  std::optional<std::chrono::system_clock::time_point> endTime;
  std::optional<long long> durationInSeconds;
};

struct BuildLogs {
  std::string groupName;
  std::string streamName;
  std::string deepLink;
};

struct Build {
  std::string id;
  std::string arn;
  std::optional<long long> buildNumber;
  std::optional<std::chrono::system_clock::time_point> startTime;
  std::optional<std::chrono::system_clock::time_point> endTime;
  std::string currentPhase;
  std::string buildStatus;  // "SUCCEEDED", "FAILED", "IN_PROGRESS", ...
  std::string sourceVersion;
  std::string resolvedSourceVersion;
  std::string projectName;
  std::vector<BuildPhase> phases;
  BuildLogs logs;
  bool buildComplete = false;
  std::string initiator;
};

struct BatchGetBuildsInput {
  std::vector<std::string> ids;
};

struct BatchGetBuildsOutput {
  std::vector<Build> builds;
  std::vector<std::string> buildsNotFound;
};

class CodeBuild {
 public:
  explicit CodeBuild(const Session& session);
  virtual ~CodeBuild() = default;
  virtual platform::Result<BatchGetBuildsOutput> BatchGetBuilds(const BatchGetBuildsInput& input);

 private:
  ServiceClient client_;
};

}  // namespace aws
