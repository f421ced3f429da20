// The project settings registry and the argument hooks' validation errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The value the registry gives for a flag's key when the command line did
// not give it, with where it comes from: "Environment variable
// CORBELIX_STACK_NAME", or "Setting stack-name in /work/.corbelix-config.yaml";
// its texts are the value's strings (a list's items, a map's keys and
// values). Nothing when neither the environment nor a settings file sets it.
struct OutsideValue {
  std::string where;
  std::vector<std::string> texts;
};
std::optional<OutsideValue> ParamFromOutside(const std::string& key);

// "The required flag '<name>' was not provided".
platform::Error RequiredParameter(const std::string& name);
// "The flag '<name>' cannot be used with '<other>'".
platform::Error DisallowedParameter(const std::string& name, const std::string& other);

// False when the project settings read non-interactive as true.
bool InteractiveMode();

}  // namespace config
