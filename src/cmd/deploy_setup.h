// The guided setup before an interactive deployment and its name checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corbelixApi/environments.h"

namespace cmd {

struct DeployRun;

// Asks for what the options left open, links the AWS account, creates the
// environment and the stack when needed, chooses the run's
// deploymentStrategy and fills its deployArgs. A failed prompt ends the
// process with status 1.
void interactiveSetup(DeployRun& run);

// Prompt validators: the reason to ask again, or none.
std::optional<std::string> validateStackName(const std::string& answer);
std::optional<std::string> validateEnvName(const std::string& answer);

// An environment in the list has exactly this name.
bool checkEnvExists(const std::string& name, const std::vector<corbelixApi::Environment>& environments);

}  // namespace cmd
