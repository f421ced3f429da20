// The stage information document: the compact JSON form of StageInfo that
// an override script receives as its only argument.
#pragma once

#include <string>
#include <vector>

#include "build/stages.h"
#include "platform/result.h"

namespace build {

// All sixteen members in field order; a missing session token is null. A
// text that is not UTF-8 fails it (platform::kInvalidUtf8).
platform::Result<std::string> EncodeStageInfo(const StageInfo& stage);

// The document as an override script's argument: a command line is
// readable by every local user, so the secret key is empty and the token
// null there; WithStageKeys hands them over in the environment.
platform::Result<std::string> ScriptStageInfo(const StageInfo& stage);

// env with the stage's keys as the AWS variables (a stage without a
// session token drops an inherited one, which would spoil the keys);
// unchanged for a stage that names a profile.
std::vector<std::string> WithStageKeys(const StageInfo& stage, std::vector<std::string> env);

}  // namespace build
