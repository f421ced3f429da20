// What the Build and Package steps and the change sets of both pipelines
// share: the sam process, the S3 key layout of a deployment and the digest
// that names a packaged template.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/s3.h"
#include "platform/format.h"
#include "platform/result.h"
#include "utils/exec.h"

namespace buildutils {

// The built and the packaged template of the sam tool, in the project root.
inline constexpr const char* builtTemplatePath = ".aws-sam/build/template.yaml";
inline constexpr const char* packagedTemplatePath = ".aws-sam/build/packaged-template.yaml";

// `sam <subcommand>` in the program's environment, with SAM_CLI_TELEMETRY=0
// added when that variable is not set at all.
utils::Cmd samCommand(const std::string& subcommand);
// "[sam build --template ...]" and a line end on standard output.
void printCommandWords(const utils::Cmd& cmd);

// A pipeline's failure exit for one step, with the message and the cause.
// It must not return; failStep makes sure of that.
using StepFailure = std::function<void(const std::string& message, const std::optional<std::string>& err)>;
[[noreturn]] void failStep(const StepFailure& fail, const std::string& message, const std::optional<std::string>& err);

// deployments/<environment>/<stack>/<start time>/
std::string deploymentPrefix(const std::string& environment, const std::string& stack, const std::string& startTime);
// deployments/<environment>/<stack>/functions, without the final slash.
std::string functionsPrefix(const std::string& environment, const std::string& stack);

// Lower-case hexadecimal MD5 of the file's bytes; a file that cannot be
// read fails with "Failed to open template (<path>)".
std::string templateHash(const std::string& path, const StepFailure& fail);

// Puts the object with the encryption every object of a deployment carries.
platform::Status putEncrypted(aws::S3& s3, const std::string& bucket, const std::string& key, std::string body);

// Writes the deployment information of the template tree to outputPath:
// the text of every template by resource path. The tree is walked from
// treeTemplatePath (empty: topTemplatePath); the root's text is
// topTemplatePath's, so a copy of the top template outside the project
// still finds the project's nested templates. Failures go through fail;
// a template that cannot be read is "Failed to open template (<path>)", or
// without the path when readFailureNamesPath is off.
void writeDeploymentInfo(const std::string& topTemplatePath, const std::string& outputPath,
                         const std::string& treeTemplatePath, const StepFailure& fail,
                         bool readFailureNamesPath = true);

}  // namespace buildutils
