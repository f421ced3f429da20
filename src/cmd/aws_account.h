// Whose AWS credentials a session stands on.
#pragma once

#include <string>
#include <utility>

#include "aws/session.h"

namespace cmd {

// The account ID and the account's first alias (empty when it has none or
// the lookup fails). A failed identity lookup ends the process.
std::pair<std::string, std::string> getAWSAccountInfo(const aws::Session& session);

// Ends the process with status 1 and the mismatch lines when the
// credentials' account is not the environment's.
void requireEnvironmentAccount(const std::string& environmentAccount, const std::string& credentialsAccount);

}  // namespace cmd
