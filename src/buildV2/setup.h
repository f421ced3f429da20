// The Setup stage: template copies in the work directory and the tools of
// the CDK and Serverless Framework builds.
#pragma once

#include <string>
#include <string_view>

#include "buildV2/runner.h"
#include "buildV2/stage_info.h"
#include "platform/format.h"

namespace buildV2 {

// Copies the template and its nested templates into .corbelix under their
// project-relative paths, each copy's locations rebased.
void copyTemplates(StageInfo& info);
// Rebases the locations of the copy of the project's template at
// templatePath in place: those sam resolves from the copy's folder lead to
// the project's files, and with UseSamNested a nested copy's code leads
// there from the root template's directory.
void rebaseCopyLocations(const std::string& copy, const std::string& templatePath, const StageInfo& info);
// The location v of a copy in templateDir, as seen from rootDir.
std::string rebasedLocation(std::string_view rootDir, std::string_view templateDir, std::string_view v);

// npm installs of the tools when they are not on PATH.
void installCDK();
void installSLS();

template <typename... A>
[[noreturn]] void handleSetupError(const std::string& err, std::string_view format, const A&... args) {
  buildError(platform::Sprintf(format, args...), "Generate Template", err, "");
}

}  // namespace buildV2
