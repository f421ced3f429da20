#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "cmd/buildutils/build_support.h"
#include "corbelixApi/stacks.h"
#include "platform/format.h"
#include "platform/path.h"
#include "utils/semver.h"

namespace buildutils {

corbelixApi::StacksStackGetResult stackInfo;
bool stackInfoSet = false;

namespace {

const char* const samNestingVersion = "v1.20.0";

void fetchStackInfo(const std::string& orgID, const std::string& stackName) {
  stackInfo = corbelixApi::StacksStackGet({orgID, stackName});
  stackInfoSet = true;
}

const corbelixApi::StacksStackGetResult& cachedStackInfo(const std::string& orgID, const std::string& stackName) {
  if (!stackInfoSet) fetchStackInfo(orgID, stackName);
  return stackInfo;
}

bool inBuildJob() {
  const char* token = std::getenv("CORBELIX_CODEBUILD_TOKEN");
  return token && *token;
}

std::string samCliVersionVar() {
  const char* v = std::getenv("SAM_CLI_VERSION");
  return v ? v : "";
}

}  // namespace

std::pair<std::string, std::string> FindStackSettings(const std::string& orgID, const std::string& stackName,
                                                      const std::string& templatePath, const std::string& hooksDir) {
  if (!templatePath.empty() && !hooksDir.empty()) return {templatePath, hooksDir};
  fetchStackInfo(orgID, stackName);

  std::string tmpl = "template.yaml";
  if (!templatePath.empty())
    tmpl = platform::CleanPath(templatePath);
  else if (!stackInfo.TemplatePath.empty())
    tmpl = platform::CleanPath(stackInfo.TemplatePath);
  std::string line = platform::Sprintf("Using template at %s\n", tmpl);
  std::fwrite(line.data(), 1, line.size(), stdout);

  std::string hooks = "deployHooks";
  if (!hooksDir.empty())
    hooks = hooksDir;
  else if (!stackInfo.DeploymentHooksDirectory.empty())
    hooks = stackInfo.DeploymentHooksDirectory;
  return {tmpl, hooks};
}

bool UsingSamNestedStacks(const std::string& orgID, const std::string& stackName) {
  std::string version = inBuildJob() ? samCliVersionVar() : cachedStackInfo(orgID, stackName).CodebuildSamCliVersion;
  if (version.empty()) return true;
  return utils::SemverAtLeast("v" + version, samNestingVersion);
}

std::string GetCodebuildSamCliVersion(const std::string& orgID, const std::string& stackName) {
  if (inBuildJob()) return samCliVersionVar();
  return cachedStackInfo(orgID, stackName).CodebuildSamCliVersion;
}

}  // namespace buildutils
