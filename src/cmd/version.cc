// corbelix version
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "version/version.h"

namespace cmd {

namespace {

Command versionCmd;

Registration versionRegistration("version", [] {
  versionCmd.Use = "version";
  versionCmd.Short = "Print version";
  versionCmd.Long = "Print the version string of this Corbelix CLI tool";
  versionCmd.RunHook = [](Command&, const Args&) {
    std::string line = std::string(version::Version) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  RootCmd.AddCommand(&versionCmd);
});

}  // namespace

}  // namespace cmd
