#include "build/runner.h"

#include <fcntl.h>

#include <cstdlib>
#include <set>
#include <utility>

#include "build/actions.h"
#include "build/stage_document.h"
#include "buildutils/build_environment.h"
#include "buildutils/get_command.h"
#include "buildutils/shown_run.h"
#include "fatal/colour.h"
#include "fatal/printers.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "yaml/nested.h"

namespace build {

namespace {

const std::string workDirPrefix = ".corbelix/";
const std::string packagedTemplate = ".aws-sam/build/packaged-template.yaml";

template <typename... A>
void out(std::string_view format, const A&... args) {
  fatal::Fprintf(stdout, format, args...);
}

// The override field of each phase, by phase name.
const std::pair<const char*, std::string BuildStages::*> phaseFields[] = {
    {"PreBuild", &BuildStages::PreBuild},
    {"ConvertEdgeFunctions", &BuildStages::ConvertEdgeFunctions},
    {"ConvertContainerFunctions", &BuildStages::ConvertContainerFunctions},
    {"Build", &BuildStages::Build},
    {"PostBuild", &BuildStages::PostBuild},
    {"PrePackage", &BuildStages::PrePackage},
    {"Package", &BuildStages::Package},
    {"RestoreContainerFunctions", &BuildStages::RestoreContainerFunctions},
    {"RestoreEdgeFunctions", &BuildStages::RestoreEdgeFunctions},
    {"PostPackage", &BuildStages::PostPackage},
    {"PreSubmitChangeset", &BuildStages::PreSubmitChangeset},
    {"SubmitChangeset", &BuildStages::SubmitChangeset},
    {"PostSubmitChangeset", &BuildStages::PostSubmitChangeset},
};

std::string overrideFor(const BuildStages& overrides, const std::string& phase) {
  for (const auto& [name, field] : phaseFields)
    if (phase == name) return overrides.*field;
  return "";
}

// Puts the packaged form of a nested template over its work copy, so that
// the parent's Package phase packages the child as packaged.
void copyPackagedTemplate(const BuildRun& run, const std::string& templatePath) {
  const std::string target = platform::CleanPath(workDirPrefix + templatePath);
  auto data = platform::ReadRegularFile(packagedTemplate);
  if (!data) {
    const std::string& why = data.error().message;
    if (why.rfind("open ", 0) == 0)
      buildError(run, platform::Sprintf("Failed to open '%s'", packagedTemplate), "PostPackage", why, "");
    buildError(run, platform::Sprintf("Failed to copy to '%s'", target), "PostPackage", why, "");
  }
  // Whole or not at all, so a failed copy leaves the work copy as it was.
  platform::Status st = platform::WriteFileAtomicAt(AT_FDCWD, target, *data, -1, target);
  if (!st.ok()) {
    const std::string& why = st.error().message;
    if (why.rfind("open ", 0) == 0)
      buildError(run, platform::Sprintf("Failed to create '%s'", target), "PostPackage", why, "");
    buildError(run, platform::Sprintf("Failed to copy to '%s'", target), "PostPackage", why, "");
  }
}

void setTemplate(ExtendedStageInfo& information, const std::string& resourcePath, const std::string& templatePath) {
  information.Stage->TemplatePath = templatePath;
  information.Stage->IsTopLevel = resourcePath == "/";
  information.ResourcePath = resourcePath;
}

}  // namespace

platform::Result<std::string> cutWorkDir(const std::string& templatePath) {
  if (templatePath.size() <= workDirPrefix.size() || templatePath.compare(0, workDirPrefix.size(), workDirPrefix) != 0)
    return platform::Error{
        platform::Sprintf("the template '%s' of a build-only run must lie in the work directory .corbelix",
                          templatePath),
        "NotInWorkDir"};
  return templatePath.substr(workDirPrefix.size());
}

void handlePrebuildError(const BuildRun& run, const platform::Error& err, std::string_view format,
                         const std::vector<platform::Arg>& args) {
  buildError(run, platform::FormatArgs(format, args), "PreBuild", err.message, "");
}

void runStage(BuildRun& run, const std::string& phase, const Action& defaultAction, const BuildStages& overrides,
              const std::string& templatePath, StageInfo& stage, const std::shared_ptr<aws::Session>& session) {
  const std::string script = overrideFor(overrides, phase);
  if (script.empty() && !defaultAction) {
    out("\n%s Phase: Skipping\n", phase);
    return;
  }
  if (stage.IsTopLevel) {
    out("\n%s Phase: Starting...\n", phase);
  } else {
    fatal::WriteText(fatal::ColourStdout(), fatal::CyanText.Wrap(platform::Sprintf(
                                                "\n%s Phase: Starting for template '%s'...\n", phase, templatePath)));
  }
  if (!script.empty()) {
    out("%s Phase: Executing %s...\n", phase, script);
    platform::Result<std::string> document = ScriptStageInfo(stage);
    if (!document) buildError(run, "Override script failed", phase, document.error().message, "");
    utils::Cmd cmd = buildutils::GetCommand(script, {*document});
    cmd.Env = WithStageKeys(stage, utils::Environ());
    buildutils::ShownRun shown = buildutils::runShown(cmd);
    if (!shown.status.ok())
      buildError(run, "Override script failed", phase, shown.status.error().message, shown.errOutput);
  } else {
    defaultAction(run, stage, session);
  }
  out("\n%s Phase: Succeeded\n\n", phase);
}

platform::Status runCorbelixNested(BuildRun& run, const std::string& templatePath, const BuildStages& overrides) {
  ExtendedStageInfo& information = run.info;
  std::set<std::string> visited;
  StageInfo& stage = *information.Stage;
  const std::shared_ptr<aws::Session> session = information.AwsSession;
  return yaml::ForEachNestedStack(templatePath, false, [&](const std::string& resourcePath, const std::string& path) {
    setTemplate(information, resourcePath, path);
    // A template nested through two resources goes through the phases once.
    if (!visited.insert(path).second) return;
    runStage(run, "PreBuild", nullptr, overrides, path, stage, session);
    runStage(run, "ConvertEdgeFunctions", convertEdgeFunctions, overrides, path, stage, session);
    runStage(run, "ConvertContainerFunctions", convertContainerFunctions, overrides, path, stage, session);
    runStage(run, "Build", build, overrides, path, stage, session);
    runStage(run, "PostBuild", nullptr, overrides, path, stage, session);
    if (run.buildOnly) return;
    runStage(run, "PrePackage", nullptr, overrides, path, stage, session);
    runStage(run, "Package", packageStage, overrides, path, stage, session);
    runStage(run, "RestoreContainerFunctions", restoreContainerFunctions, overrides, path, stage, session);
    runStage(run, "RestoreEdgeFunctions", restoreEdgeFunctions, overrides, path, stage, session);
    runStage(run, "PostPackage", nullptr, overrides, path, stage, session);
    if (resourcePath != "/") copyPackagedTemplate(run, path);
  });
}

platform::Status runSamNested(BuildRun& run, const std::string& templatePath, const BuildStages& overrides) {
  ExtendedStageInfo& information = run.info;
  std::string top = templatePath;
  if (run.buildOnly && top.compare(0, workDirPrefix.size(), workDirPrefix) == 0) top = top.substr(workDirPrefix.size());
  StageInfo& stage = *information.Stage;
  const std::shared_ptr<aws::Session> session = information.AwsSession;

  runStage(run, "PreBuild", nullptr, overrides, top, stage, session);
  platform::Status walked =
      yaml::ForEachNestedStack(top, false, [&](const std::string& resourcePath, const std::string& path) {
        setTemplate(information, resourcePath, path);
        runStage(run, "ConvertEdgeFunctions", convertEdgeFunctions, overrides, path, stage, session);
        runStage(run, "ConvertContainerFunctions", convertContainerFunctions, overrides, path, stage, session);
      });
  if (!walked.ok()) return walked;
  runStage(run, "Build", build, overrides, top, stage, session);
  runStage(run, "PostBuild", nullptr, overrides, top, stage, session);
  if (run.buildOnly) return {};

  return yaml::ForEachNestedStack(top, false, [&](const std::string& resourcePath, const std::string& path) {
    setTemplate(information, resourcePath, path);
    runStage(run, "PrePackage", nullptr, overrides, path, stage, session);
    runStage(run, "Package", packageStage, overrides, path, stage, session);
    runStage(run, "RestoreContainerFunctions", restoreContainerFunctions, overrides, path, stage, session);
    runStage(run, "RestoreEdgeFunctions", restoreEdgeFunctions, overrides, path, stage, session);
    runStage(run, "PostPackage", nullptr, overrides, path, stage, session);
  });
}

void RunStages(const std::string& templatePath, const std::string& format, const BuildStages& overrides,
               const ExtendedStageInfo& information, bool buildOnlyRun) {
  BuildRun run{information, buildOnlyRun};

  buildutils::SetupBuildEnvironment(run.info.Debug);

  out("\nUpdate Template Phase: Starting...\n");
  updateTemplate(run, templatePath, format);
  out("\nUpdate Template Phase: Succeeded\n");

  std::string path = templatePath;
  if (run.buildOnly && run.info.UseSamNested) {
    platform::Result<std::string> cut = cutWorkDir(path);
    if (!cut.ok()) buildError(run, "Template outside the work directory", "PreBuild", cut.error().message, "");
    path = *cut;
  }

  // The archive serves only the change set, which a build-only run never
  // reaches; such a run has no bucket to put it in either.
  const char* token = std::getenv("CORBELIX_CODEBUILD_TOKEN");
  if (run.info.IncludesContainerFunction && (!token || !*token) && !run.buildOnly) uploadRepo(run);

  platform::Status walked =
      run.info.UseSamNested ? runSamNested(run, path, overrides) : runCorbelixNested(run, path, overrides);
  if (!walked.ok()) handlePrebuildError(run, walked.error(), "", {});

  if (run.buildOnly) return;

  StageInfo& stage = *run.info.Stage;
  runStage(run, "PreSubmitChangeset", nullptr, overrides, path, stage, run.info.AwsSession);
  runStage(run, "SubmitChangeset", changeset, overrides, path, stage, run.info.AwsSession);
  runStage(run, "PostSubmitChangeset", nullptr, overrides, path, stage, run.info.AwsSession);
}

}  // namespace build
