// The work directory .corbelix in the project root, where the stages keep
// their template copies and build output.
#pragma once

#include <string>
#include <string_view>

#include "buildV2/stage_info.h"
#include "platform/result.h"

namespace buildV2 {

inline constexpr std::string_view workDir = ".corbelix";
// The build output of the Build stage.
inline constexpr std::string_view buildDir = ".corbelix/build";

// The names joined with "/" and cleaned; an absolute second name does not
// replace the first.
std::string joinPath(std::string_view a, std::string_view b);
// The directory part of a "/"-separated path, "." when it has none.
std::string pathDir(std::string_view path);
// The last component of a "/"-separated path.
std::string pathBase(std::string_view path);

// The place of the project-relative path inside the work directory. A path
// that would lead out of it ("../x") is an error: nothing of the project
// outside the work directory may be overwritten or moved.
platform::Result<std::string> workPath(std::string_view projectPath);

// "deployments/<environment>/<stack>/<start time>/": where the deployment's
// objects go in the assets bucket.
std::string deploymentPrefix(const StageInfo& info);

}  // namespace buildV2
