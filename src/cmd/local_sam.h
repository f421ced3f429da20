// sam local invoke and sam local start-api as a local run starts them: the
// function's variables, the parameter overrides, the environment and the
// child's output.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "aws/lambda.h"
#include "cmd/local.h"
#include "corbelixApi/contents.h"
#include "platform/result.h"
#include "utils/exec.h"

namespace cmd {

using RoleCredentials = std::tuple<std::string, std::string, std::string>;
// Completes a function's variables (its Lambda ones) for a local run: the
// role's credentials when given, the two region variables, then the
// variables of the user's file, each replacing one of the same name.
void addRunVariables(std::map<std::string, std::string>& env, const RoleCredentials* credentials,
                     const std::string& region, const std::map<std::string, std::string>& fileVariables);

using ParameterOverrides = std::map<std::string, std::string>;

// Runs sam local invoke once, as the run's localInvokeArgs describe;
// failures end the process.
void invokeSamLocal(LocalInvokeRun& run, const std::string& region, const aws::FunctionConfiguration& config,
                    const std::string& parameterOverrides, int buildVersion);
void updateParameterOverrides(const corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult& contents,
                              ParameterOverrides& overrides);
// The --parameter-overrides text, in key order, each value as sam reads it
// back; the error names a parameter whose value sam cannot read back.
platform::Result<std::string> generateParameterOverridesString(const ParameterOverrides& overrides);
void overrideEnvFromFile(std::map<std::string, std::string>& env, const std::string& path);
// Copies fd to standard output until it ends, carriage returns as line feeds.
void streamOutput(int fd);

// The environment sam runs with: the process's, AWS_DEFAULT_REGION and,
// when the session holds keys, its key variables; AWS_SESSION_TOKEN only
// when the session has a token.
std::vector<std::string> samEnvironment(const std::string& region);
// The session holds keys that samEnvironment hands on.
bool sessionHasKeys();
// Runs sam with the arguments and the whole environment and waits for it:
// its standard error (and
// with pipeStdout its standard output) copied by streamOutput, its pid in
// runningSamPid while it runs. An interrupt that ends it ends the process
// with status 0 instead of returning.
platform::Status runSam(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        utils::ChildInput input, bool pipeStdout);
// The template a build leaves for sam: under .aws-sam (pipeline 1) or
// .corbelix (pipeline 2), build, below projectRootDirectory.
std::string builtTemplatePath(const LocalRun& run, int buildVersion);

}  // namespace cmd
