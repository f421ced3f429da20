// The in-process local build: thirteen phases over the template tree, each
// run by its override script, its default action, or skipped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/stages.h"
#include "buildutils/code_mirror.h"
#include "platform/format.h"
#include "platform/result.h"
#include "yaml/document.h"

namespace build {

// An edge function converted in this run, to be restored after packaging.
struct SavedEdgeFunction {
  std::string resourceId;
  std::string resourcePath;   // its template's resource path and the ID, "/Api/EdgeFn"
  yaml::Document serviceToken;  // null when the property was absent
  std::string templateCopy;     // the work copy it was taken from
};

// One run of the phases, made by RunStages and passed to each of them:
// what the default actions read, whether the run is build-only (no upload,
// no change set, no report to the service), and what its phases hand on.
struct BuildRun {
  ExtendedStageInfo info;
  bool buildOnly = false;
  // The edge functions converted so far, over every template of the tree.
  std::vector<SavedEdgeFunction> savedEdgeFunctions{};
  // The code mirrors made so far, one per directory.
  buildutils::CodeMirrors codeMirrors{};
};

// A phase's built-in work.
using Action = std::function<void(BuildRun&, StageInfo&, const std::shared_ptr<aws::Session>&)>;

// "[DEBUG] <text>" on standard output when the run prints debug lines.
void debugLine(const BuildRun& run, const std::string& text);

// Returns only on success; every failure ends the process with status 1.
void RunStages(const std::string& templatePath, const std::string& format, const BuildStages& overrides,
               const ExtendedStageInfo& information, bool buildOnlyRun);

// The phases per template in the program's own nesting: nested templates
// before their parents, each distinct template once. Returns the walk's
// error; phase failures end the process.
platform::Status runCorbelixNested(BuildRun& run, const std::string& templatePath, const BuildStages& overrides);
// The phases when the sam tool nests the stacks: PreBuild, Build and
// PostBuild once for the tree, the others per template.
platform::Status runSamNested(BuildRun& run, const std::string& templatePath, const BuildStages& overrides);

// The phase's override script, else its default action, else a Skipping
// line. The template path serves only the start message.
void runStage(BuildRun& run, const std::string& phase, const Action& defaultAction, const BuildStages& overrides,
              const std::string& templatePath, StageInfo& stage, const std::shared_ptr<aws::Session>& session);

// Prints the failure, reports it to the service unless build-only, and ends
// the process with status 1.
[[noreturn]] void buildError(const BuildRun& run, const std::string& message, const std::string& phase,
                             const std::optional<std::string>& err, const std::string& errOutput);

// A change set that changes nothing: the prepare is reported as buildError
// reports it, the line that says so is printed, and the process ends with
// status 0.
[[noreturn]] void nothingToDeploy(const BuildRun& run, const std::string& phase, const std::string& reason);

// buildError with the formatted message under the phase name PreBuild.
[[noreturn]] void handlePrebuildError(const BuildRun& run, const platform::Error& err, std::string_view format,
                                      const std::vector<platform::Arg>& args);

// A build-only template path in SAM nesting (".corbelix/<path>") relative
// to the project root again; an error for a path outside the work directory.
platform::Result<std::string> cutWorkDir(const std::string& templatePath);

}  // namespace build
