// What the deploy command, both local build pipelines and the local-run
// commands share: the sam tool's version, the organisation's build
// environment, the command of an override script, and the stack's settings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "corbelixApi/stacks.h"
#include "platform/result.h"
#include "utils/exec.h"

namespace buildutils {

// The sam version of this process, "v1.20.0"; empty until first read.
extern std::string samVersion;
// The stack record of the one stack a run works on, once fetched; the run
// keeps it and hands it to the calls below.
using StackRecordCache = std::optional<corbelixApi::StacksStackGetResult>;

// "v" and the version that `sam --version` reports; asked once per process.
// A failed run or an output without a version ends the process.
std::string GetSamVersion();
// The same with the failure returned ("Failed to resolve SAM cli version
// <cause>"); hint, when given, gets the line that explains a missing sam.
platform::Result<std::string> LookupSamVersion(std::string* hint = nullptr);
// The version number in the output of `sam --version` (first group).
extern re2::LazyRE2 samVersionRE;
// "v" and the version in an output of `sam --version`; none when it names none.
std::optional<std::string> SamVersionOf(const std::string& output);

// The line that follows a failure a wrong framework explains: which
// framework the run has, what chooses it, and what it needs that is
// missing ("the program sam, which is not on PATH").
std::string FrameworkHint(const std::string& framework, const std::string& missing);

// Exports the organisation's "build-environment" setting into the process
// environment, every member as it stands (PATH and LD_* included), in name
// order; this program's own CORBELIX_* and _CORBELIX_* variables are
// refused with a warning each. A value that is not text ends the process,
// with the variables before it already set.
void SetupBuildEnvironment(bool debug);

// The process that runs an override script with these arguments, not yet
// started. Without SHELL the script runs itself; otherwise the user's shell
// runs it: an executable script (or a name on the search path) as the first
// word of the shell's command text, so that its "#!" line holds under every
// shell. Each argument stays one element of the argument vector.
utils::Cmd GetCommand(const std::string& script, const std::vector<std::string>& args);

// The template path and hooks directory: the given ones, else the stack's
// settings at the service, else "template.yaml" and "deployHooks". Prints
// "Using template at <path>" whenever it asks the service.
std::pair<std::string, std::string> FindStackSettings(StackRecordCache& stackRecord, const std::string& orgID,
                                                      const std::string& stackName, const std::string& templatePath,
                                                      const std::string& hooksDir);

// True when the sam tool nests the stacks itself (SAM CLI v1.20.0 or later,
// or no version asked for); false for the program's own nesting.
bool UsingSamNestedStacks(StackRecordCache& stackRecord, const std::string& orgID, const std::string& stackName);

// The SAM CLI version the stack's settings ask for; empty when none.
std::string GetCodebuildSamCliVersion(StackRecordCache& stackRecord, const std::string& orgID,
                                      const std::string& stackName);

}  // namespace buildutils
