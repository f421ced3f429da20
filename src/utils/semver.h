// Semantic versions written with a leading "v" ("v1.20.0", "v1.2", "v2.0.0-rc.1").
#pragma once

#include <string_view>

namespace utils {

// vMAJOR[.MINOR[.PATCH[-PRERELEASE][+BUILD]]], numbers without leading zeros;
// the short forms v1 and v1.2 mean v1.0.0 and v1.2.0.
bool IsValidSemver(std::string_view v);

// -1, 0 or 1 as a is lower than, equal to or higher than b. Build metadata
// does not count; a text that is no valid version is lower than every valid
// one, and two invalid texts are equal.
int CompareSemver(std::string_view a, std::string_view b);

// a is b or later.
inline bool SemverAtLeast(std::string_view a, std::string_view b) { return CompareSemver(a, b) >= 0; }

}  // namespace utils
