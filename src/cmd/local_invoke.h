// corbelix local invoke.
#pragma once

#include "cmd/local.h"

namespace cmd {

// The run of local invoke on the options its hooks read: one tool run, or
// with watch a run after every change until the process is interrupted.
void localInvoke(LocalInvokeArgs& options);

}  // namespace cmd
