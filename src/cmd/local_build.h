// The build a local run asks for: the local build driver in build-only mode.
#pragma once

#include <string>

#include "buildutils/stack_settings.h"
#include "cmd/local.h"
#include "utils/aws_creds.h"

namespace cmd {

struct LocalBuildOptions {
  std::string templatePath;  // relative to the working directory of the build
  std::string stackName;
  std::string envName;
  std::string deployHooksDir;
  bool useContainer = false;
  bool parallelBuild = false;
  bool debug = false;
  bool forceCorbelixNestedStacks = false;
};

// The build options of a local run's shared options, for the template and
// the deploy hooks directory given.
LocalBuildOptions localBuildOptions(const LocalRunArgs& a, const std::string& templatePath,
                                    const std::string& deployHooksDir);

// Runs the local build driver in build-only mode on the template, in the
// current working directory, with the stack record the local run has
// fetched so far; returns the pipeline that ran (1 or 2).
int runLocalBuildOnly(const LocalBuildOptions& options, const utils::AwsCreds& creds,
                      const buildutils::StackRecordCache& stackRecord);

// Writes the template copies and runs the local build driver in build-only
// mode from the project root; returns the pipeline that ran (1 or 2). The
// working directory is the run's workingDirectory again afterwards.
int invokeLocalBuild(LocalInvokeRun& run, const utils::AwsCreds& creds);

}  // namespace cmd
