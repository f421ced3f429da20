// The region lists the command modules offer in their prompts.
#pragma once

#include <string>
#include <vector>

namespace utils {

// Regions of environments (deployment setup, env create, env clone).
extern const std::vector<std::string> AwsRegions;
// Regions where the service's role stack can be installed (aws setup).
extern const std::vector<std::string> AwsRoleRegions;

}  // namespace utils
