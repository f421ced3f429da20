// The role of a deployed function in a local run: the caller added to its
// trust policy, and its temporary credentials.
#pragma once

#include <string>
#include <tuple>
#include <utility>

#include "aws/lambda.h"
#include "aws/session.h"
#include "aws/sts.h"
#include "cmd/local.h"

namespace cmd {

// The deployed function's configuration; with updateRole the caller is
// added to the trust policy of the function's role. The flag is true when
// the policy was changed (the change stays in the account).
std::pair<aws::FunctionConfiguration, bool> getUpdateFunctionConfig(const aws::Session& session,
                                                                   const aws::GetCallerIdentityOutput& identity,
                                                                   const std::string& functionId, bool updateRole);
// The trust policy (URL-encoded JSON, as IAM returns it) with the caller
// allowed to assume the role, and whether that changed it. Unchanged: the
// text as given.
std::pair<std::string, bool> updatePolicyDocument(const std::string& policy, const std::string& callerArn);
// Temporary credentials of the role: access key ID, secret key, session
// token, through the run's STS client. With useCache a call within 600
// seconds of the run's last success returns that one's credentials.
std::tuple<std::string, std::string, std::string> assumeRole(LocalRun& run, const std::string& roleArn, bool useCache);
// Ends the process when the ARN is that of an account root user.
void errorIfRootUser(const std::string& identityArn);
// After a trust-policy change: the notice, then ten seconds for IAM to
// apply it, a dot a second.
void waitForTrustPolicyChange();

}  // namespace cmd
