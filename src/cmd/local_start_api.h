// corbelix local start-api.
#pragma once

#include "cmd/local.h"

namespace cmd {

// The run of local start-api on the options its hooks read.
void localStartApi(LocalStartApiArgs& options);

}  // namespace cmd
