// Deleting a CloudFormation stack and following the deletion to its end,
// shared by undeploy and the account unlink.
#pragma once

#include <memory>
#include <string>

#include "aws/cloudformation.h"
#include "aws/session.h"

namespace cmd {

// Deletes the stack and follows the deletion. When resources fail to
// delete, the deletion is repeated once with them retained: at once with
// force, after a confirmation when interactive. Returns the stack's final
// status ("DELETE_COMPLETE" on success). The session, which follows the
// deletion, must be one of the stack's account and region.
std::string deleteAndMonitor(const aws::Session& session, aws::CloudFormation& client, const std::string& stackName,
                             bool interactive, bool force);

}  // namespace cmd
