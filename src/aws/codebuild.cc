#include "aws/codebuild.h"

#include <cmath>

#include "aws/json_protocol.h"
#include "aws/services.h"

namespace aws {

namespace {

using Json = nlohmann::json;

std::string str(const Json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// JSON 1.1 times are seconds since the epoch, with a fraction; a time the
// clock cannot hold (past the years 1678 to 2262) is none.
std::optional<std::chrono::system_clock::time_point> epoch(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  double secs = it->get<double>();
  if (!(std::fabs(secs) < 9.2e9)) return std::nullopt;
  auto ms = static_cast<long long>(std::llround(secs * 1000.0));
  return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(ms);
}

std::optional<long long> integer(const Json& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end()) return std::nullopt;
  return JsonInteger<long long>(*it);
}

}  // namespace

CodeBuild::CodeBuild(const Session& session) : client_(session, CodeBuildService()) {}

platform::Result<BatchGetBuildsOutput> CodeBuild::BatchGetBuilds(const BatchGetBuildsInput& input) {
  auto reply = JsonCall(client_, "CodeBuild_20161006", "BatchGetBuilds", Json{{"ids", input.ids}});
  if (!reply) return reply.error();
  BatchGetBuildsOutput out;
  for (const Json& b : reply->value("builds", Json::array())) {
    if (!b.is_object()) continue;
    Build build;
    build.id = str(b, "id");
    build.arn = str(b, "arn");
    build.buildNumber = integer(b, "buildNumber");
    build.startTime = epoch(b, "startTime");
    build.endTime = epoch(b, "endTime");
    build.currentPhase = str(b, "currentPhase");
    build.buildStatus = str(b, "buildStatus");
    build.sourceVersion = str(b, "sourceVersion");
    build.resolvedSourceVersion = str(b, "resolvedSourceVersion");
    build.projectName = str(b, "projectName");
    for (const Json& p : b.value("phases", Json::array())) {
      if (!p.is_object()) continue;
      build.phases.push_back({str(p, "phaseType"), str(p, "phaseStatus"), epoch(p, "startTime"), epoch(p, "endTime"),
                              integer(p, "durationInSeconds")});
    }
    if (auto logs = b.find("logs"); logs != b.end() && logs->is_object())
      build.logs = {str(*logs, "groupName"), str(*logs, "streamName"), str(*logs, "deepLink")};
    if (auto done = b.find("buildComplete"); done != b.end() && done->is_boolean())
      build.buildComplete = done->get<bool>();
    build.initiator = str(b, "initiator");
    out.builds.push_back(std::move(build));
  }
  for (const Json& id : reply->value("buildsNotFound", Json::array()))
    if (id.is_string()) out.buildsNotFound.push_back(id.get<std::string>());
  return out;
}

}  // namespace aws
