#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/root.h"
#include "config/params.h"
#include "fatal/colour.h"
#include "fatal/fatal.h"
#include "platform/private_files.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  fatal::HandleSignals();
  // Secrets that a killed run left behind go before anything else runs.
  platform::RemoveDeadRuns();
  // Unbuffered, so output keeps its order with standard error and with child
  // processes that share the descriptors.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  fatal::InitColour();
  config::InitParamConfig();
  cmd::RunRegistrations();

  cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  fatal::Exit(0);
}
