// Local runs: the project built through the local build driver in
// build-only mode, from the project root, before the tool runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "cmd/deploy.h"
#include "cmd/local.h"
#include "cmd/local_build.h"
#include "cmd/local_template.h"
#include "fatal/fatal.h"

namespace cmd {

namespace {

// Goes back to the run's working directory when the build leaves by an
// exception; the normal way back reports its own failure.
class ReturnToWorkingDirectory {
 public:
  explicit ReturnToWorkingDirectory(std::string directory) : directory_(std::move(directory)) {}
  ~ReturnToWorkingDirectory() {
    if (armed_) (void)::chdir(directory_.c_str());
  }
  void disarm() { armed_ = false; }

 private:
  std::string directory_;
  bool armed_ = true;
};

}  // namespace

int runLocalBuildOnly(const LocalBuildOptions& options, const utils::AwsCreds& creds,
                      const buildutils::StackRecordCache& stackRecord) {
  DeployRun run;
  run.stackRecord = stackRecord;
  run.deployArgs.template_ = options.templatePath;
  run.deployArgs.stackName = options.stackName;
  run.deployArgs.envName = options.envName;
  run.deployArgs.useContainer = options.useContainer;
  run.deployArgs.parallelBuild = options.parallelBuild;
  run.deployArgs.creds = std::make_shared<utils::AwsCreds>(creds);
  run.deployArgs.deployHooksDir = options.deployHooksDir;
  run.deployArgs.buildOnly = true;
  run.deployArgs.framework = "SAM";
  run.deployArgs.debug = options.debug;
  run.deployArgs.forceCorbelixNestedStacks = options.forceCorbelixNestedStacks;
  return localBuild(run).pipelineVersion;
}

LocalBuildOptions localBuildOptions(const LocalRunArgs& a, const std::string& templatePath,
                                    const std::string& deployHooksDir) {
  LocalBuildOptions options;
  options.templatePath = templatePath;
  options.stackName = a.stackName;
  options.envName = a.envName;
  options.deployHooksDir = deployHooksDir;
  options.useContainer = a.useContainer;
  options.parallelBuild = a.parallelBuild;
  options.debug = a.debug;
  return options;
}

int invokeLocalBuild(LocalInvokeRun& run, const utils::AwsCreds& creds) {
  const LocalInvokeArgs& a = run.localInvokeArgs;
  run.augmentedTemplatePath =
      augmentTemplateTree(run, a.templatePath, a.simpleFunctionId, a.assumeRole, a.forceCorbelixNestedStacks);
  if (a.debug) {
    std::printf("Wrote updated template at %s\n", run.augmentedTemplatePath.c_str());
    std::fflush(stdout);
  }

  // The copy's path begins with one "../" per level up to the project root.
  std::string fromRoot = run.augmentedTemplatePath;
  for (int i = 0; i < run.directoryCountToRoot; ++i) fromRoot.erase(0, std::min<size_t>(3, fromRoot.size()));

  LocalBuildOptions options = localBuildOptions(a, fromRoot, a.deployHooksDir);
  options.forceCorbelixNestedStacks = a.forceCorbelixNestedStacks;

  if (::chdir(run.projectRootDirectory.c_str()) != 0)
    fatal::Fail("Failed to chdir to project root '%s': %s\n", run.projectRootDirectory,
                std::string(std::strerror(errno)));
  ReturnToWorkingDirectory back(run.workingDirectory);
  int version = runLocalBuildOnly(options, creds, run.stackRecord);
  back.disarm();
  if (::chdir(run.workingDirectory.c_str()) != 0)
    fatal::Fail("Failed to chdir to working directory '%s': %s\n", run.workingDirectory,
                std::string(std::strerror(errno)));
  return version;
}

}  // namespace cmd
