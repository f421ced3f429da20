#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "buildutils/stack_settings.h"
#include "corbelixApi/stacks.h"
#include "platform/format.h"
#include "platform/path.h"
#include "utils/semver.h"

namespace buildutils {

namespace {

const char* const samNestingVersion = "v1.20.0";

void fetchStackInfo(StackRecordCache& stackRecord, const std::string& orgID, const std::string& stackName) {
  stackRecord = corbelixApi::StacksStackGet({orgID, stackName});
}

const corbelixApi::StacksStackGetResult& cachedStackInfo(StackRecordCache& stackRecord, const std::string& orgID,
                                                         const std::string& stackName) {
  if (!stackRecord) fetchStackInfo(stackRecord, orgID, stackName);
  return *stackRecord;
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

std::pair<std::string, std::string> FindStackSettings(StackRecordCache& stackRecord, const std::string& orgID,
                                                      const std::string& stackName, const std::string& templatePath,
                                                      const std::string& hooksDir) {
  if (!templatePath.empty() && !hooksDir.empty()) return {templatePath, hooksDir};
  fetchStackInfo(stackRecord, orgID, stackName);
  const corbelixApi::StacksStackGetResult& stackInfo = *stackRecord;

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

bool UsingSamNestedStacks(StackRecordCache& stackRecord, const std::string& orgID, const std::string& stackName) {
  std::string version =
      inBuildJob() ? samCliVersionVar() : cachedStackInfo(stackRecord, orgID, stackName).CodebuildSamCliVersion;
  if (version.empty()) return true;
  return utils::SemverAtLeast("v" + version, samNestingVersion);
}

std::string GetCodebuildSamCliVersion(StackRecordCache& stackRecord, const std::string& orgID,
                                      const std::string& stackName) {
  if (inBuildJob()) return samCliVersionVar();
  return cachedStackInfo(stackRecord, orgID, stackName).CodebuildSamCliVersion;
}

}  // namespace buildutils
