// The env command group, shared by its subcommand files and by the
// deployment setup that creates an environment.
#pragma once

#include <string>

#include "cmd/command.h"

namespace cmd {

extern Command envCmd;

struct EnvCreateArgs {
  std::string name;
  bool readStdin = false;
  std::string awsAccountId;
  std::string awsRegion;
  bool nonInteractive = false;
};
extern EnvCreateArgs envCreateArgs;

// Creates the environment that envCreateArgs describes and prints
// "Success."; every failure ends the process.
void envCreate();

// The region prompt of a new environment; a failed prompt ends the process
// with status 1.
std::string promptEnvRegion();

// All of standard input; a read failure ends the process with status 1.
std::string readAllStdin();

}  // namespace cmd
