#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "build/actions.h"
#include "build/phase_support.h"
#include "build/runner.h"
#include "buildutils/sam_version.h"
#include "buildutils/code_mirror.h"
#include "buildutils/shown_run.h"
#include "fatal/colour.h"
#include "platform/path.h"
#include "utils/semver.h"

namespace build {

namespace {

const char* const parallelBuildVersion = "v1.9.0";

}  // namespace

void build(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>&) {
  utils::Cmd cmd = buildutils::samCommand("build");

  const std::string& path = stage.TemplatePath;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A template already in the work directory (build-only runs for local
  // runs) is built as it is; otherwise its rewritten work copy.
  std::string templateArg = dir.rfind(".corbelix", 0) == 0 ? platform::CleanPath(dir + "/" + name)
                                                           : platform::CleanPath(".corbelix/" + dir + "/" + name);

  platform::Status kept = buildutils::KeepWorkFolderOutOfCode(run.codeMirrors, templateArg,
                                                              run.buildOnly ? "" : dir, run.info.UseSamNested);
  if (!kept.ok()) buildError(run, "Failed to keep the work folder out of the functions' code", "Build",
                             kept.error().message, "");

  std::vector<std::string>& args = cmd.Args;
  args.insert(args.end(), {"--template", templateArg, "--region", stage.Region});
  if (!run.buildOnly) args.insert(args.end(), {"--base-dir", dir});
  if (run.info.ParallelBuild) {
    // A sam that cannot be asked fails the phase, reported like its build.
    std::string hint;
    platform::Result<std::string> probed = buildutils::LookupSamVersion(&hint);
    if (!probed) buildError(run, probed.error().message, "Build", std::nullopt, hint);
    const std::string& version = *probed;
    debugLine(run, "Sam Version = " + version);
    if (utils::SemverAtLeast(version, parallelBuildVersion)) {
      debugLine(run, "Enabling parallel builds");
      args.push_back("--parallel");
    }
  }
  if (run.info.UseContainer) args.push_back("--use-container");
  if (!stage.AwsProfile.empty()) {
    fatal::Fprintf(stdout, "Using AWS Profile '%s'\n", stage.AwsProfile);
    args.insert(args.end(), {"--profile", stage.AwsProfile});
  }

  buildutils::printCommandWords(cmd);
  fatal::WriteText(stdout, "Building Functions...\n");
  buildutils::ShownRun shown = buildutils::runShown(cmd);
  if (!shown.status.ok()) buildError(run, "sam build failed", "Build", shown.status.error().message, shown.errOutput);
}

}  // namespace build
