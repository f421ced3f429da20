// The stage runner: the six stages of a deploy specification in their fixed
// order, each step a child process with the stage information in its
// environment, and the report of the created change set to the service.
#include "buildV2/runner.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aws/cloudformation.h"
#include "buildV2/actions.h"
#include "buildutils/build_environment.h"
#include "buildutils/change_set_record.h"
#include "buildutils/changeset.h"
#include "config/params.h"
#include "corbelixApi/prepares.h"
#include "fatal/fatal.h"
#include "platform/format.h"
#include "utils/aws_session.h"
#include "utils/exec.h"

namespace buildV2 {

namespace {

template <typename... A>
void print(std::string_view format, const A&... args) {
  std::string text = platform::Sprintf(format, args...);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// "infra/app/template.yaml" is "infra/app/" and "template.yaml"; a path
// without "/" lies in ".".
std::pair<std::string, std::string> splitTemplatePath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Words cut at every single space: no quoting, and two spaces give an
// empty word.
std::vector<std::string> stepWords(const std::string& line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    if (space == std::string::npos) {
      words.push_back(line.substr(start));
      return words;
    }
    words.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

// The environment of a step: the process's, with the session's
// credentials and only those (a profile session hands its profile on, so
// the steps resolve it as this process did; a key session drops any
// profile, which would win over the keys in a step; no key variable is set
// empty), and the stage information.
std::vector<std::string> stepEnvironment(const StageInfo& info, const std::string& templateDir,
                                         const std::string& templateName) {
  std::vector<std::string> env = utils::Environ();
  std::vector<std::string> overrides;
  const utils::AwsSessionInfo& session = utils::SessionInfo;
  const bool keys = !session.AccessKeyId.empty() && !session.SecretAccessKey.empty();
  if (!session.Profile.empty())
    overrides.push_back("AWS_PROFILE=" + session.Profile);
  else if (keys)
    env = utils::WithoutEnv(std::move(env), "AWS_PROFILE");
  if (!session.Profile.empty() || keys) {
    if (keys) {
      overrides.push_back("AWS_ACCESS_KEY_ID=" + session.AccessKeyId);
      overrides.push_back("AWS_SECRET_ACCESS_KEY=" + session.SecretAccessKey);
    } else {
      env = utils::WithoutEnv(std::move(env), "AWS_ACCESS_KEY_ID");
      env = utils::WithoutEnv(std::move(env), "AWS_SECRET_ACCESS_KEY");
    }
    if (keys && !session.SessionToken.empty())
      overrides.push_back("AWS_SESSION_TOKEN=" + session.SessionToken);
    else
      env = utils::WithoutEnv(std::move(env), "AWS_SESSION_TOKEN");
  }
  // A run without prompts has none in any step: with no terminal a prompt
  // would end the step without a word.
  if (!config::InteractiveMode()) overrides.push_back("CORBELIX_NON_INTERACTIVE=true");
  platform::Result<std::string> document = EncodeStageInfo(info);
  if (!document) fatal::Fail("Failed to hand the stage information to a step: %s\n", document.error().message);
  overrides.push_back("CORBELIX_DEPLOY_INFO=" + *document);
  overrides.push_back("CORBELIX_TEMPLATE_DIR=" + templateDir);
  overrides.push_back("CORBELIX_TEMPLATE_NAME=" + templateName);
  return utils::MergeEnv(env, overrides);
}

// A step whose program is this program's name runs this very program,
// however it was started (by a path, from a build folder), and whatever
// else PATH holds.
const char* const ownName = "corbelix";
const char* const ownProgram = "/proc/self/exe";

[[noreturn]] void stepFailed(const std::string& stageName, const StageInfo& info, bool buildOnly,
                             const std::string& error, const std::string& stderrText) {
  fatal::Error("Error: stage '%s' failed: %s\n", stageName, error);
  if (!buildOnly) {
    std::string message = platform::Sprintf("Stage '%s' failed: %v", stageName, error);
    if (!stderrText.empty()) message += ": " + stderrText;
    corbelixApi::FailedLocalPrepare(info.OrgID, info.StackName, info.EnvironmentName, info.EphemeralID,
                                    info.DeploymentTag, message);
  }
  fatal::Exit(1);
}

// The change set record of the SubmitChangeSet stage, for the report or for
// the execution stage, whose load failure reads differently.
buildutils::ChangeSetRecord changeSetRecord(bool forExecution) {
  const auto file = buildutils::ChangeSetFile::Yaml;
  const std::string& path = buildutils::ChangeSetRecordPath(file);
  auto record = buildutils::ReadChangeSetRecord(file);
  if (record && !(forExecution && record->Id.empty())) return *record;
  if (record) fatal::Fail("Error: changeset info '%s' does not contain the 'Id' key\n", path);
  const platform::Error& e = record.error();
  if (e.code == "Unreadable" && forExecution)
    fatal::Fail("Error: failed to load changeset info '%s': %s\n", path, e.message);
  if (e.code == "Unreadable") fatal::Fail("Error: Unable to load changeset info '%s': %s\n", path, e.message);
  if (e.code == "NotMap") fatal::Fail("Error: Unable to locate changeset ARN: %s\n", e.message);
  if (e.code == "NoId") fatal::Fail("Error: changeset info '%s' does not contain the 'Id' key\n", path);
  fatal::Fail("Error: changeset info '%s' does not contain the 'StackId' key\n", path);
}

// Whether CloudFormation has begun to execute the change set. Unknown (the
// question failed) counts as not: the service hears of the interruption
// rather than waiting for a deployment that may never run.
bool changeSetExecuted(const aws::Session& session, const std::string& changeSet) {
  aws::DescribeChangeSetInput in;
  in.ChangeSetName = changeSet;
  auto described = utils::getCloudformation(session)->DescribeChangeSet(in);
  if (!described.ok()) return false;
  const std::string& status = described->ExecutionStatus;
  return status == "EXECUTE_IN_PROGRESS" || status == "EXECUTE_COMPLETE" || status == "EXECUTE_FAILED";
}

// The ExecuteChangeSet stage's steps, the user's own included, execute the
// change set at a moment only CloudFormation knows: until then an interrupt
// ends the deployment at the service as failed, as the interrupt action of
// the deployment reports it; from then on the deployment is CloudFormation's.
void reportInterruptUntilExecuted(const std::string& changeSet, const std::string& region) {
  std::function<void(int)> report = fatal::OnInterrupt(nullptr);
  if (!report) return;
  std::shared_ptr<aws::Session> session = utils::SessionInfo.Session;
  if (session && !region.empty() && session->region != region)
    session = std::make_shared<aws::Session>(session->WithRegion(region));
  fatal::OnInterrupt([report, session, changeSet](int sig) {
    if (session && changeSetExecuted(*session, changeSet)) return;
    report(sig);
  });
}

}  // namespace

void RunStages(const DeploySpec& deploySpec, const StageInfo& info, bool buildOnly, bool prepareOnly) {
  buildutils::SetupBuildEnvironment(info.Debug);
  if (!deploySpec.Stages) buildError("", "setup", "'stages' must be defined in deployspec", "");
  const Stages& stages = *deploySpec.Stages;

  runStage("Setup", stages.Setup, info, buildOnly);
  runStage("Build", stages.Build, info, buildOnly);
  runStage("AddIntegrations", stages.AddIntegrations, info, buildOnly);
  if (buildOnly) return;

  runStage("Package", stages.Package, info, buildOnly);
  runStage("SubmitChangeSet", stages.SubmitChangeSet, info, buildOnly);
  const std::string changeSet = updateLocalPrepare(info);
  if (prepareOnly) return;
  reportInterruptUntilExecuted(changeSet, info.Region);
  runStage("ExecuteChangeSet", stages.ExecuteChangeSet, info, buildOnly);
  fatal::OnInterrupt(nullptr);  // the deployment is CloudFormation's
}

void runStage(const std::string& stageName, const std::vector<std::string>& steps, const StageInfo& info,
              bool buildOnly) {
  auto [templateDir, templateName] = splitTemplatePath(info.TemplatePath);
  if (steps.empty()) {
    print("Stage %s: no steps defined, skipping\n", stageName);
    return;
  }
  const std::vector<std::string> environment = stepEnvironment(info, templateDir, templateName);
  print("Stage %s: Starting...\n", stageName);

  const int n = static_cast<int>(steps.size());
  for (int i = 1; i <= n; ++i) {
    const std::string& line = steps[i - 1];
    print("Stage %s: step %d/%d: Starting...\n", stageName, i, n);
    print("Stage %s: step %d/%d: %s\n", stageName, i, n, line);

    // The words run as they stand, never through a shell.
    std::vector<std::string> words = stepWords(line);
    utils::Cmd step = utils::execWrapper->Command(words[0], std::vector<std::string>(words.begin() + 1, words.end()));
    if (words[0] == ownName) step.Path = ownProgram;
    step.Env = environment;
    std::string stderrText;
    step.Stdin = utils::ChildInput::Inherit();
    step.Stdout = utils::ChildOutput::Inherit();
    step.Stderr = utils::ChildOutput::To([&stderrText](std::string_view bytes) {
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      stderrText.append(bytes);
    });
    std::fflush(stdout);
    std::fflush(fatal::ColourStdout());
    platform::Status st = step.Run();
    if (!st.ok()) stepFailed(stageName, info, buildOnly, st.error().message, stderrText);
    print("Stage %s: step %d/%d: Succeeded\n\n", stageName, i, n);
  }
  print("Stage %s: Succeeded\n\n", stageName);
}

std::string updateLocalPrepare(const StageInfo& info) {
  buildutils::ChangeSetRecord record = changeSetRecord(false);
  if (!record.NoChanges.empty()) {
    // The service hears of the prepare as of any change set that failed.
    corbelixApi::FailedLocalPrepare(
        info.OrgID, info.StackName, info.EnvironmentName, info.EphemeralID, info.DeploymentTag,
        platform::Sprintf("Stage 'SubmitChangeSet' failed: Change set creation failed: %s", record.NoChanges));
    buildutils::PrintNothingToDeploy(info.CloudFormationStackName);
    fatal::Exit(0);
  }
  corbelixApi::UpdatedLocalPrepare(info.OrgID, info.StackName, info.EnvironmentName, info.EphemeralID,
                                   info.DeploymentTag, record.Id, record.StackId);
  return record.Id;
}

std::string executeChangeSetID() { return changeSetRecord(true).Id; }

void RunCorbelixAlias(const std::string& alias, const StageInfo& info) {
  print("Corbelix Alias: %s\n", alias);
  StageInfo stage = info;
  if (alias == "CORBELIX_SETUP") return setup(stage);
  if (alias == "CORBELIX_BUILD") return build(stage);
  if (alias == "CORBELIX_ADD_INTEGRATIONS") return addIntegrations(info.TemplatePath, info.Framework, stage);
  if (alias == "CORBELIX_ADD_ENVIRONMENT_CONTEXT")
    return addEnvironmentContext(info.TemplatePath, info.Framework, stage);
  if (alias == "CORBELIX_PACKAGE") return packageStage(stage);
  if (alias == "CORBELIX_SUBMIT_CHANGE_SET") return submitChangeSet(stage);
  if (alias == "CORBELIX_CONVERT_EDGE_FUNCTIONS") return convertEdgeFunctions(stage);
  if (alias == "CORBELIX_RESTORE_EDGE_FUNCTIONS") return restoreEdgeFunctions(stage);
  fatal::Fail("No such alias: %s\n", alias);
}

StageInfo getStageInfo() {
  const char* document = std::getenv("CORBELIX_DEPLOY_INFO");
  if (!document || !*document) fatal::Fail("Error: CORBELIX_DEPLOY_INFO is unset or empty");
  auto info = DecodeStageInfo(document);
  if (!info) fatal::Fail("Failed to unmarshal CORBELIX_DEPLOY_INFO: %s\n", info.error().message);
  return *info;
}

}  // namespace buildV2
