// corbelix whoami
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "corbelixApi/settings.h"

namespace cmd {

namespace {

Command whoamiCmd;

Registration whoamiRegistration("whoami", [] {
  whoamiCmd.Use = "whoami";
  whoamiCmd.Short = "Print Corbelix user's email address";
  whoamiCmd.RunHook = [](Command&, const Args&) {
    std::string line = corbelixApi::SettingsOrgGet().User.Email + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  RootCmd.AddCommand(&whoamiCmd);
});

}  // namespace

}  // namespace cmd
