// The stage information document: the compact JSON form of StageInfo that
// an override script receives as its only argument.
#pragma once

#include <string>

#include "cmd/build/stages.h"

namespace build {

// All sixteen members in field order; a missing session token is null.
std::string EncodeStageInfo(const StageInfo& stage);

}  // namespace build
