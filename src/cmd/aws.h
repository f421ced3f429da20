// The aws command group: linking AWS accounts and their role stack, shared
// by its subcommand files and by the deployment setup.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "aws/cloudformation.h"
#include "cmd/command.h"

namespace cmd {

extern Command awsCmd;

// The role stack in every linked account.
inline constexpr const char* kRoleStackName = "corbelix";

struct AwsSetupArgs {
  std::string tags;  // raw "key1=value1,key2=value2"
};
extern AwsSetupArgs awsSetupArgs;

// Links the AWS account of the current credentials: registers it at the
// service when needed and installs the role stack. Returns the account ID
// and the credentials' profile (empty unless a named profile). Also returns
// when the account is already linked and ready; every failure ends the
// process.
std::pair<std::string, std::string> awsSetup();

// Address of the role template: the regular one, or the beta one (which
// prints a notice first).
std::string s3TemplatePath(bool useBetaRole);

// "k1=v1,k2=v2" as stack tags; a malformed list ends the process.
std::vector<aws::CfTag> parseTags(const std::string& text);

// Follows the role stack (its name or ID) while its status is one of
// `going`, printing a dot for each such poll, and returns the first other
// status. Failed polls are outlasted as the deploy monitor outlasts them;
// one that is not ends the process.
std::string pollRoleStack(aws::CloudFormation& cf, const std::string& stack, const std::vector<std::string>& going);

}  // namespace cmd
