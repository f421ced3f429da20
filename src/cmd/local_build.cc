// Local runs: the project built through the local build driver in
// build-only mode, from the project root, before the tool runs.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cmd/deploy.h"
#include "cmd/local.h"
#include "fatal/fatal.h"

namespace cmd {

namespace {

// Goes back to the run's working directory when the build leaves by an
// exception; the normal way back reports its own failure.
class ReturnToWorkingDirectory {
 public:
  ~ReturnToWorkingDirectory() {
    if (armed_) (void)::chdir(workingDirectory.c_str());
  }
  void disarm() { armed_ = false; }

 private:
  bool armed_ = true;
};

}  // namespace

int runLocalBuildOnly(const LocalBuildOptions& options, const utils::AwsCreds& creds) {
  deployArgs.template_ = options.templatePath;
  deployArgs.stackName = options.stackName;
  deployArgs.envName = options.envName;
  deployArgs.useContainer = options.useContainer;
  deployArgs.parallelBuild = options.parallelBuild;
  deployArgs.creds = std::make_shared<utils::AwsCreds>(creds);
  deployArgs.deployHooksDir = options.deployHooksDir;
  deployArgs.buildOnly = true;
  deployArgs.framework = "SAM";
  deployArgs.debug = options.debug;
  deployArgs.forceCorbelixNestedStacks = options.forceCorbelixNestedStacks;
  return localBuild().pipelineVersion;
}

int invokeLocalBuild(const utils::AwsCreds& creds) {
  const LocalInvokeArgs& a = localInvokeArgs;
  augmentedTemplatePath = augmentTemplateTree(a.templatePath, a.simpleFunctionId, a.assumeRole);
  if (a.debug) {
    std::printf("Wrote updated template at %s\n", augmentedTemplatePath.c_str());
    std::fflush(stdout);
  }

  // The copy's path begins with one "../" per level up to the project root.
  std::string fromRoot = augmentedTemplatePath;
  for (int i = 0; i < directoryCountToRoot; ++i) fromRoot.erase(0, std::min<size_t>(3, fromRoot.size()));

  LocalBuildOptions options = localBuildOptions(a, fromRoot, a.deployHooksDir);

  if (::chdir(projectRootDirectory.c_str()) != 0)
    fatal::Fail("Failed to chdir to project root '%s': %s\n", projectRootDirectory, std::string(std::strerror(errno)));
  ReturnToWorkingDirectory back;
  int version = runLocalBuildOnly(options, creds);
  back.disarm();
  if (::chdir(workingDirectory.c_str()) != 0)
    fatal::Fail("Failed to chdir to working directory '%s': %s\n", workingDirectory, std::string(std::strerror(errno)));
  return version;
}

}  // namespace cmd
