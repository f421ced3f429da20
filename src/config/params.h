// The project settings registry and the argument hooks' validation errors.
#pragma once

#include <string>

#include "platform/result.h"

namespace config {

// "The required flag '<name>' was not provided".
platform::Error RequiredParameter(const std::string& name);
// "The flag '<name>' cannot be used with '<other>'".
platform::Error DisallowedParameter(const std::string& name, const std::string& other);

}  // namespace config
