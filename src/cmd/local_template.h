// The template copies of a local run and its env-vars file.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cmd/local.h"

namespace cmd {

extern const std::vector<std::string> corbelixEnvVars;
extern const std::vector<std::string> awsCredsEnvVars;

// Copies the template and its local nested templates under .corbelix and
// returns the top copy's path. With forceCorbelixNestedStacks the copies
// leave out the serverless applications.
std::string augmentTemplateTree(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                                bool assumeRole, bool forceCorbelixNestedStacks);
std::string augmentTemplate(const LocalRun& run, const std::string& templatePath, const std::string& functionId,
                            bool assumeRole, bool forceCorbelixNestedStacks, const std::string& resourcePath);
std::string augmentRelativePath(const std::string& directory);

using FunctionsEnv = std::map<std::string, std::map<std::string, std::string>>;
// Writes the env-vars document into the file and closes it.
void writeEnvAsJson(std::FILE* file, const FunctionsEnv& env);
// Creates the env-vars file (corbelix<random>.json, 0600, in the temporary
// directory) and writes the document into it. With debug its path is
// printed and the file stays; otherwise it is recorded as a temporary file.
// Returns the path.
std::string writeEnvVarsFile(const FunctionsEnv& env, bool debug);

}  // namespace cmd
