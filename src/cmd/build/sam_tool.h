// What the Build and Package phases and the change set share: the sam
// process, the S3 key layout of a deployment and the digest that names a
// packaged template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/build/stages.h"
#include "platform/format.h"
#include "platform/result.h"
#include "utils/exec.h"

namespace build {

// The built and the packaged template of the sam tool, in the project root.
inline constexpr const char* builtTemplatePath = ".aws-sam/build/template.yaml";
inline constexpr const char* packagedTemplatePath = ".aws-sam/build/packaged-template.yaml";

// `sam <subcommand>` in the program's environment, with SAM_CLI_TELEMETRY=0
// added when that variable is not set at all.
utils::Cmd samCommand(const std::string& subcommand);
// "[sam build --template ...]" and a line end on standard output.
void printCommandWords(const utils::Cmd& cmd);

// deployments/<environment>/<stack>/<start time>/
std::string deploymentPrefix(const StageInfo& stage);
// deployments/<environment>/<stack>/functions, without the final slash.
std::string functionsPrefix(const StageInfo& stage);

// Lower-case hexadecimal MD5 of the file's bytes; failures end the run
// through buildError with the phase name.
std::string getHash(const std::string& path, const std::string& phase);

// The failure handler of the state-machine step: buildError under Package.
[[noreturn]] void handlePackageError(const platform::Error& err, std::string_view format,
                                     const std::vector<platform::Arg>& args);

// Writes the deployment information of the template tree to outputPath:
// the text of every template by resource path. The tree is walked from
// treeTemplatePath (empty: topTemplatePath); the root's text is
// topTemplatePath's, so a copy of the top template outside the project
// still finds the project's nested templates.
void createDeploymentInfo(const std::string& topTemplatePath, const std::string& outputPath,
                          const std::string& treeTemplatePath = "");

}  // namespace build
