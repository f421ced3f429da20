// Golden files: a text compared with a file of the tree. With
// CORBELIX_UPDATE_GOLDEN set the file is written anew instead and the
// comparison fails, so a run that rewrites golden files never passes.
#pragma once

#include <string>

namespace testsupport {

void ExpectGolden(const std::string& got, const std::string& path);

}  // namespace testsupport
