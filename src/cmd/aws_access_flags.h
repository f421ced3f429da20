// The flags through which a command is given its AWS access.
#pragma once

#include "cmd/command.h"

namespace cmd {

// The four AWS access flags on the command's own flag set.
void addAwsAccessFlags(Command& c);

}  // namespace cmd
