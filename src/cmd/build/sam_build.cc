#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/build/actions.h"
#include "cmd/build/runner.h"
#include "cmd/build/sam_tool.h"
#include "cmd/build/shown_run.h"
#include "fatal/colour.h"
#include "platform/path.h"
#include "utils/build_support.h"
#include "utils/semver.h"

namespace build {

namespace {

const char* const parallelBuildVersion = "v1.9.0";

}  // namespace

utils::Cmd samCommand(const std::string& subcommand) {
  utils::Cmd cmd = utils::execWrapper->Command("sam", {subcommand});
  std::vector<std::string> env = utils::Environ();
  if (!std::getenv("SAM_CLI_TELEMETRY")) env.push_back("SAM_CLI_TELEMETRY=0");
  cmd.Env = env;
  return cmd;
}

void printCommandWords(const utils::Cmd& cmd) {
  std::string line = "[";
  for (size_t i = 0; i < cmd.Args.size(); ++i) {
    if (i) line += ' ';
    line += cmd.Args[i];
  }
  line += "]\n";
  fatal::WriteText(stdout, line);
}

void build(BuildRun& run, StageInfo& stage, const std::shared_ptr<aws::Session>&) {
  utils::Cmd cmd = samCommand("build");

  const std::string& path = stage.TemplatePath;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A template already in the work directory (build-only runs for local
  // runs) is built as it is; otherwise its rewritten work copy.
  std::string templateArg = dir.rfind(".corbelix", 0) == 0 ? platform::CleanPath(dir + "/" + name)
                                                           : platform::CleanPath(".corbelix/" + dir + "/" + name);

  std::vector<std::string>& args = cmd.Args;
  args.insert(args.end(), {"--template", templateArg, "--region", stage.Region});
  if (!run.buildOnly) args.insert(args.end(), {"--base-dir", dir});
  if (run.info.ParallelBuild) {
    std::string version = utils::GetSamVersion();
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

  printCommandWords(cmd);
  fatal::WriteText(stdout, "Building Functions...\n");
  ShownRun shown = runShown(cmd);
  if (!shown.status.ok()) buildError(run, "sam build failed", "Build", shown.status.error().message, shown.errOutput);
}

}  // namespace build
