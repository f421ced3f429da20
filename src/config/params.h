// The project settings registry and the argument hooks' validation errors.
#pragma once

#include <string>

#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace config {

// The project settings registry: options from the flag given, then
// CORBELIX_<FLAG> (upper case, "-" as "_"), then the .corbelix-config files
// of the working directory and its parents (the nearest wins), then the
// flag's default.
quenlo::Quenlo& ParamConfig();

// Start-up: configures the registry and reads the project settings files
// from the filesystem root down to the working directory. Each file is read
// in the format of its own extension; a file that the user does not own, or
// that group or others may write, is skipped with a warning on standard
// error. A file that does not parse: "Error reading config: " on standard
// output and no project settings at all. No working directory: status 1.
void InitParamConfig();

// "The required flag '<name>' was not provided".
platform::Error RequiredParameter(const std::string& name);
// "The flag '<name>' cannot be used with '<other>'".
platform::Error DisallowedParameter(const std::string& name, const std::string& other);

// False when the project settings read non-interactive as true.
bool InteractiveMode();

}  // namespace config
