// The sam tool's version, asked once per process, and the line that
// explains a failure a wrong framework causes.
#pragma once

#include <optional>
#include <string>

#include <re2/re2.h>

#include "platform/result.h"

namespace buildutils {

// "v" and the version that `sam --version` reports; asked once per process.
// A failed run or an output without a version ends the process.
std::string GetSamVersion();
// The same with the failure returned ("Failed to resolve SAM cli version
// <cause>"); hint, when given, gets the line that explains a missing sam.
platform::Result<std::string> LookupSamVersion(std::string* hint = nullptr);
// The version number in the output of `sam --version` (first group).
extern re2::LazyRE2 samVersionRE;
// "v" and the version in an output of `sam --version`; none when it names none.
std::optional<std::string> SamVersionOf(const std::string& output);

// The line that follows a failure a wrong framework explains: which
// framework the run has, what chooses it, and what it needs that is
// missing ("the program sam, which is not on PATH").
std::string FrameworkHint(const std::string& framework, const std::string& missing);

}  // namespace buildutils
