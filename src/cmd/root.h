// The root command, the start-up's choice of home settings file, and the
// run of the command tree.
#pragma once

#include <string>
#include <vector>

#include "cmd/command.h"

namespace cmd {

// "corbelix": every top-level command is added under it.
extern Command RootCmd;

// The home settings file chosen for this run; empty for ~/.corbelix.<ext>.
extern std::string cfgFile;

// Chooses and reads the home settings file (the parser's initialisation step).
void initConfig();

// Runs the command tree on the arguments (program name left out). Returns
// only when the picked command returned normally; a parse or argument error
// ends the process with status 255.
void Execute(const std::vector<std::string>& args);

}  // namespace cmd
