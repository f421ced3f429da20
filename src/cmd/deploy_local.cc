// The local build driver: registers a local prepare at the service (not in
// a build-only run), chooses pipeline 1 or 2, fills that pipeline's stage
// information and runs it; after pipeline 1 it reports the change set.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "cmd/aws_account.h"
#include "build/runner.h"
#include "buildV2/runner.h"
#include "buildutils/stack_settings.h"
#include "cmd/deploy.h"
#include "cmd/patterns.h"
#include "config/params.h"
#include "corbelixApi/prepares.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/read_file.h"
#include "quenlo/quenlo.h"
#include "utils/aws_creds.h"
#include "utils/aws_session.h"
#include "utils/times.h"
#include "yamlcore/yaml.h"

namespace cmd {

namespace {

const char* const deploySpecFile = "corbelix.deployspec.yaml";

template <typename... A>
void print(FILE* to, std::string_view format, const A&... args) {
  std::string text = platform::Sprintf(format, args...);
  std::fwrite(text.data(), 1, text.size(), to);
}

void debugLine(const std::string& text) { print(stdout, "DEBUG: %s\n", text); }

std::string errnoText(const char* op, const std::string& path, int e) {
  return platform::Sprintf("%s %s: %s", op, path, std::string(std::strerror(e)));
}

// Now in the local zone, to the second: "2024-05-01T14:03:09+02:00".
std::string localTimestamp() {
  auto now = std::chrono::system_clock::to_time_t(platform::CurrentClock().Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  return utils::FormatRFC3339({static_cast<int64_t>(now), 0, static_cast<int32_t>(tm.tm_gmtoff)});
}

struct TemplateService {
  std::string Service;
  static void YamlFields(yamlcore::Fields<TemplateService>& f) { f.Field("Service", &TemplateService::Service); }
};

// The override field of each phase, in phase order.
struct Phase {
  const char* name;
  std::string build::BuildStages::*field;
};
const Phase phases[] = {
    {"PreBuild", &build::BuildStages::PreBuild},
    {"ConvertEdgeFunctions", &build::BuildStages::ConvertEdgeFunctions},
    {"ConvertContainerFunctions", &build::BuildStages::ConvertContainerFunctions},
    {"Build", &build::BuildStages::Build},
    {"PostBuild", &build::BuildStages::PostBuild},
    {"PrePackage", &build::BuildStages::PrePackage},
    {"Package", &build::BuildStages::Package},
    {"RestoreContainerFunctions", &build::BuildStages::RestoreContainerFunctions},
    {"RestoreEdgeFunctions", &build::BuildStages::RestoreEdgeFunctions},
    {"PostPackage", &build::BuildStages::PostPackage},
    {"PreSubmitChangeset", &build::BuildStages::PreSubmitChangeset},
    {"SubmitChangeset", &build::BuildStages::SubmitChangeset},
    {"PostSubmitChangeset", &build::BuildStages::PostSubmitChangeset},
};

// "corbelix", any one character, the phase in lower case, then nothing or
// "." and anything: corbelix.build, corbelix.build.sh, corbelix-build.ps1.
const std::vector<std::unique_ptr<re2::RE2>>& phasePatterns() {
  static const auto patterns = [] {
    std::vector<std::unique_ptr<re2::RE2>> out;
    for (const Phase& p : phases) {
      std::string lower = p.name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      out.push_back(std::make_unique<re2::RE2>(platform::Sprintf("^corbelix.%s(|\\..*)$", lower)));
    }
    return out;
  }();
  return patterns;
}

// The hooks directory's entry names in ascending order; none when the
// directory does not exist.
std::vector<std::string> hookEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (dir.empty()) return names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int e = errno;
    if (e == ENOENT) return names;
    fatal::Fail("ERROR: Failed to read deploy hook directory (%s): %s\n", dir, errnoText("open", dir, e));
  }
  errno = 0;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0)
    fatal::Fail("ERROR: Failed to read deploy hook directory (%s): %s\n", dir, errnoText("readdirent", dir, e));
  std::sort(names.begin(), names.end());
  return names;
}

// The override script can be read and run by its owner, made so when it
// cannot; false when that fails.
bool ensureRunnable(const std::string& name, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    print(stdout, "WARNING: Ignoring stage override file '%s'...\n", name);
    return false;
  }
  if ((st.st_mode & 0500) == 0500) return true;
  print(stdout, "WARNING: Changing mode of stage override file '%s'\n", name);
  if (::chmod(path.c_str(), (st.st_mode & 07777) | 0500) != 0) {
    print(stdout, "WARNING: Ignoring stage override file '%s'...\n", name);
    return false;
  }
  return true;
}

// corbelixApi leaves an absent record of layers empty; the document then
// carries null.
std::optional<corbelixApi::IntegrationLayersInfo> layersOf(const corbelixApi::PrepareInfo& prepare) {
  if (prepare.IntegrationLayers.empty()) return std::nullopt;
  return prepare.IntegrationLayers;
}

// Until its change set is executed, an interrupted deployment is ended at
// the service as a failed step ends it, so that it does not stay open
// there. The executions clear this (pipeline 2 in its runner).
void reportInterruptAsFailure(const std::string& orgID, const DeployArgs& a, const std::string& deploymentTag) {
  fatal::OnInterrupt([orgID, stack = a.stackName, env = a.envName, ephemeral = a.ephemeralID, deploymentTag](int sig) {
    const char* name = ::sigabbrev_np(sig);
    corbelixApi::FailedLocalPrepare(orgID, stack, env, ephemeral, deploymentTag,
                                    platform::Sprintf("Deployment interrupted by signal SIG%s", name ? name : "?"));
  });
}

}  // namespace

int getDeployVersion(const std::string& framework) {
  if (framework == "SERVERLESS") return 2;
  struct stat st;
  if (::stat(deploySpecFile, &st) != 0) {
    int e = errno;
    if (e == ENOENT) return 1;
    fatal::Fail("ERROR: Failed to check for corbelix.deployspec.yaml: %s\n", errnoText("stat", deploySpecFile, e));
  }
  return S_ISDIR(st.st_mode) ? 1 : 2;
}

std::string getTemplateFormat(const std::string& path) {
  auto data = platform::ReadRegularFile(path);
  if (!data) fatal::Fail("Error: Unable to open template (%s): %s\n", path, data.error().message);
  TemplateService doc;
  if (platform::Status st = yamlcore::Unmarshal(*data, &doc); !st.ok())
    fatal::Fail("Error: Failed to unmarshal template: %s\n", st.error().message);
  return doc.Service.empty() ? "SAM" : "SERVERLESS";
}

buildV2::DeploySpec getDeploySpec() {
  auto data = platform::ReadRegularFile(deploySpecFile);
  if (!data) {
    if (platform::IsNotExist(data.error())) {
      debugLine("corbelix.deployspec.yaml not found - using default");
      return buildV2::DefaultDeploySpec;
    }
    print(stderr, "Failed to load corbelix.deployspec.yaml: %s\n", data.error().message);
    fatal::Exit(1);
  }
  buildV2::DeploySpec spec;
  if (platform::Status st = yamlcore::Unmarshal(*data, &spec); !st.ok()) {
    print(stderr, "Failed to unmarshal corbelix.deployspec.yaml yaml: %s", st.error().message);
    fatal::Exit(1);
  }
  return spec;
}

build::BuildStages getStageOverrides(const std::string& dir) {
  build::BuildStages overrides;
  const auto& patterns = phasePatterns();
  for (const std::string& name : hookEntries(dir)) {
    if (!re2::RE2::PartialMatch(name, *stagePrefixRE)) continue;
    for (size_t i = 0; i < std::size(phases); ++i) {
      if (!re2::RE2::PartialMatch(name, *patterns[i])) continue;
      std::string path = dir + "/" + name;
      if (!ensureRunnable(name, path)) continue;
      std::string& registered = overrides.*phases[i].field;
      if (!registered.empty())
        fatal::Fail("Error: Cannot have multiple stage definitions files for the same stage (%s): [%s, %s]\n",
                    phases[i].name, registered, name);
      registered = path;
    }
  }
  return overrides;
}

buildutils::ChangeSetRecord reportChangeSet(const DeployRun& run, const corbelixApi::PrepareInfo& prepare,
                                            const std::string& orgID) {
  const auto file = buildutils::ChangeSetFile::Lines;
  const std::string& path = buildutils::ChangeSetRecordPath(file);
  auto record = buildutils::ReadChangeSetRecord(file);
  if (!record) {
    const platform::Error& e = record.error();
    if (e.code == "Unreadable") fatal::Fail("Error: Failed to open changeSetInfo file at '%s': %s\n", path, e.message);
    if (e.code == "LineTooLong") fatal::Fail("Error: Unable to read changeset (%s): line too long\n", path);
    if (e.code == "NoId") fatal::Fail("Error: Unable to find changeSetID in %s\n", path);
    fatal::Fail("Error: Unable to find changeSetStackID in %s\n", path);
  }
  corbelixApi::UpdatedLocalPrepare(orgID, run.deployArgs.stackName, run.deployArgs.envName, run.deployArgs.ephemeralID,
                                   prepare.DeploymentTag, record->Id, record->StackId);
  return *record;
}

void deployV2(DeployRun& run, const corbelixApi::PrepareInfo& prepare, const std::string& orgID,
              const std::string& format) {
  buildV2::DeploySpec spec = getDeploySpec();
  buildV2::StageInfo info;
  info.OrgID = orgID;
  info.StackName = run.deployArgs.stackName;
  info.EnvironmentName = run.deployArgs.envName;
  info.EnvironmentID = prepare.EnvironmentID;
  info.EphemeralID = run.deployArgs.ephemeralID;
  info.TemplatePath = run.deployArgs.template_;
  info.Framework = format;
  info.Region = prepare.Region;
  info.StartTime = prepare.Timestamp;
  info.S3BucketName = prepare.AssetsBucketName;
  info.S3BucketNameUsEast1 = prepare.USEast1AssetsBucketName;
  info.CloudFormationStackName = prepare.CloudFormationStackName;
  info.IsNewCloudFormationStack = prepare.NewCloudFormationStack;
  info.IsTopLevel = false;
  info.DeploymentID = prepare.DeploymentID;
  info.DeploymentTag = prepare.DeploymentTag;
  info.UseParamPrefix = prepare.UseParamPrefix;
  info.UseContainer = run.deployArgs.useContainer;
  info.AwsAccountID = prepare.AwsAccountID;
  info.IntegrationLayers = layersOf(prepare);
  info.ParallelBuild = run.deployArgs.parallelBuild;
  info.Debug = run.deployArgs.debug;
  info.UseSamNested = buildutils::UsingSamNestedStacks(run.stackRecord, orgID, run.deployArgs.stackName);
  info.BuildForLocalInvokeOrStartApi = run.deployArgs.buildOnly;
  // The steps take the deployment's choice (a build token also means no
  // prompts); the local-run commands keep their own.
  if (!run.deployArgs.buildOnly && !run.deployArgs.interactive) config::ParamConfig().Set("non-interactive", true);
  buildV2::RunStages(spec, info, run.deployArgs.buildOnly, run.deployArgs.prepareOnly);
}

buildutils::ChangeSetRecord deployV1(DeployRun& run, const corbelixApi::PrepareInfo& prepare, const std::string& orgID,
                                     const std::string& format, const std::shared_ptr<aws::Session>& session,
                                     const utils::AwsCreds& creds, bool ownNesting) {
  build::BuildStages overrides = getStageOverrides(run.deployArgs.deployHooksDir);

  auto stage = std::make_shared<build::StageInfo>();
  stage->StackName = run.deployArgs.stackName;
  stage->EnvironmentName = run.deployArgs.envName;
  stage->EphemeralID = run.deployArgs.ephemeralID;
  stage->TemplatePath = run.deployArgs.template_;
  stage->Region = prepare.Region;
  stage->StartTime = prepare.Timestamp;
  stage->S3BucketName = prepare.AssetsBucketName;
  stage->S3BucketNameUsEast1 = prepare.USEast1AssetsBucketName;
  stage->IsNewCloudFormationStack = prepare.NewCloudFormationStack;
  stage->CloudFormationStackName = prepare.CloudFormationStackName;
  stage->IsTopLevel = false;
  stage->AwsProfile = run.deployArgs.awsProfile;
  stage->AwsAccountID = prepare.AwsAccountID;
  stage->AwsAccessKeyID = creds.AccessKeyID;
  stage->AwsSecretAccessKey = creds.SecretAccessKey;
  stage->AwsSessionToken = creds.SessionToken;
  // The build tools get the profile; the scripts no keys beside it.
  if (!stage->AwsProfile.empty()) {
    stage->AwsAccessKeyID.clear();
    stage->AwsSecretAccessKey.clear();
    stage->AwsSessionToken.reset();
  }

  bool samNested =
      ownNesting ? false : buildutils::UsingSamNestedStacks(run.stackRecord, orgID, run.deployArgs.stackName);

  build::ExtendedStageInfo extended;
  extended.Stage = stage;
  extended.OrgID = orgID;
  extended.EnvironmentID = prepare.EnvironmentID;
  extended.EphemeralID = run.deployArgs.ephemeralID;
  extended.DeploymentID = prepare.DeploymentID;
  extended.DeploymentTag = prepare.DeploymentTag;
  extended.UseParamPrefix = prepare.UseParamPrefix;
  extended.UseContainer = run.deployArgs.useContainer;
  extended.AwsSession = session;
  extended.IntegrationLayers = &prepare.IntegrationLayers;
  extended.Debug = run.deployArgs.debug;
  extended.IncludesContainerFunction = false;
  extended.GitRef = run.deployArgs.gitRef;
  extended.ParallelBuild = run.deployArgs.parallelBuild;
  extended.UseSamNested = samNested;

  build::RunStages(run.deployArgs.template_, format, overrides, extended, run.deployArgs.buildOnly);
  if (run.deployArgs.buildOnly) return {};
  return reportChangeSet(run, prepare, orgID);
}

LocalBuildResult localBuild(DeployRun& run) {
  const bool orgFromSetting = !quenlo::GetString("corbelixOrgID").empty();
  const std::string orgID = orgFromSetting ? quenlo::GetString("corbelixOrgID") : corbelixApi::GetOrgID();

  std::string format = "SAM";
  if (run.deployArgs.framework != "SAM") {
    format = run.deployArgs.framework;
    if (run.deployArgs.debug) debugLine(platform::Sprintf("User-provided framework: %s\n", run.deployArgs.framework));
  }

  corbelixApi::PrepareInfo prepare;
  if (run.deployArgs.buildOnly) {
    prepare.Timestamp = localTimestamp();
  } else {
    // With the organisation given (as CI gives it) the stack record is read
    // only when the template is still to be found.
    if (!orgFromSetting || run.deployArgs.template_.empty()) {
      auto [templatePath, hooksDir] = buildutils::FindStackSettings(run.stackRecord, orgID, run.deployArgs.stackName,
                                                               run.deployArgs.template_, run.deployArgs.deployHooksDir);
      run.deployArgs.template_ = templatePath;
      run.deployArgs.deployHooksDir = hooksDir;
    } else if (run.deployArgs.deployHooksDir.empty()) {
      run.deployArgs.deployHooksDir = deployHooks;
    }
    if (run.deployArgs.framework.empty()) format = getTemplateFormat(run.deployArgs.template_);

    const char* gitRefVar = std::getenv("GIT_REF");
    if (gitRefVar && *gitRefVar)
      run.deployArgs.gitRef = gitRefVar;
    else if (run.deployArgs.gitRef.empty())
      run.deployArgs.gitRef = "unknown reference";

    prepare = corbelixApi::StartLocalPrepare(orgID, run.deployArgs.stackName, run.deployArgs.envName,
                                             run.deployArgs.ephemeralID, run.deployArgs.gitRef,
                                             run.deployArgs.deploymentKey, run.deployArgs.cloudFormationStackName);
    reportInterruptAsFailure(orgID, run.deployArgs, prepare.DeploymentTag);
  }

  if (!run.deployArgs.creds) run.deployArgs.creds = std::make_shared<utils::AwsCreds>(utils::GetAWSCreds());
  utils::AwsCreds& creds = *run.deployArgs.creds;
  std::shared_ptr<aws::Session> session = sessionIn(creds, prepare.Region);
  if (!utils::SessionInfo.AccessKeyId.empty()) {
    creds.AccessKeyID = utils::SessionInfo.AccessKeyId;
    creds.SecretAccessKey = utils::SessionInfo.SecretAccessKey;
    creds.SessionToken = utils::SessionInfo.SessionToken;
  }
  // The credentials must be those of the account the service prepared for,
  // before anything is built: pipeline 2 executes its change set itself.
  if (!prepare.AwsAccountID.empty()) {
    auto [account, alias] = getAWSAccountInfo(*session);
    if (account != prepare.AwsAccountID) environmentMismatch(prepare.AwsAccountID, account);
  }

  int version = getDeployVersion(run.deployArgs.framework);
  if (run.deployArgs.debug) debugLine(platform::Sprintf("Deploy pipeline version = %d\n", version));
  LocalBuildResult result{version, prepare.DeploymentTag, prepare.AwsAccountID, {}};
  if (version == 2)
    deployV2(run, prepare, orgID, format);
  else
    result.changeSet = deployV1(run, prepare, orgID, format, session, creds, run.deployArgs.forceCorbelixNestedStacks);
  return result;
}

}  // namespace cmd
