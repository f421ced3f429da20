// Deleting a CloudFormation stack and following the deletion to its end,
// shared by undeploy and the account unlink.
#pragma once

#include <memory>
#include <string>

#include "aws/cloudformation.h"

namespace cmd {

// Deletes the stack and follows the deletion. When resources fail to
// delete, the deletion is repeated once with them retained: at once with
// force, after a confirmation when interactive. Returns the stack's final
// status ("DELETE_COMPLETE" on success). awsSession must be a session of
// the stack's account and region.
std::string deleteAndMonitor(aws::CloudFormation& client, const std::string& stackName, bool interactive, bool force);

}  // namespace cmd
