// The deployment a local run works on: the contents of the stack's first
// deployment in the environment.
#pragma once

#include <string>

#include "corbelixApi/contents.h"

namespace cmd {

struct DeploymentContents {
  // The request of the top contents, for the nested fetches.
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetParams request;
  corbelixApi::StacksEnvironmentsDeploymentsContentsGetResult contents;
};

// The contents of the first deployment the service lists for the stack in
// the environment. No deployment: the yellow notice and status 0; contents
// other than SAM end the process.
DeploymentContents getFirstDeploymentContents(const std::string& orgId, const std::string& stackName,
                                              const std::string& envName);

}  // namespace cmd
