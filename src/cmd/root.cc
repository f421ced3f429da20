#include "cmd/root.h"

#include <cstdio>
#include <cstdlib>

#include "fatal/fatal.h"

namespace cmd {

namespace {

void initRoot(Command& c) {
  c.Use = "corbelix";
  c.Short = "Corbelix command line tool";
  c.Long =
      "Corbelix command line tool\n\n"
      "The corbelix command ordinarly reads credentials from ~/.corbelix.toml, which is created\n"
      "by 'corbelix login'. Alternatively, the key and secret may be provided in the environment\n"
      "variables CORBELIX_KEY and CORBELIX_SECRET.";
}

struct RootInit {
  RootInit() { initRoot(RootCmd); }
};

Registration rootRegistration("root", [] {
  RootCmd.PersistentFlags().String("config", "", "", "Specify path to 'corbelix.toml' file to use");
  (void)RootCmd.PersistentFlags().MarkHidden("config");
  RootCmd.PersistentFlags().Bool("non-interactive", "", false, "Skip user inputs");
  OnInitialize(initConfig);
});

}  // namespace

Command RootCmd;
std::string cfgFile;
namespace {
RootInit rootInit;
}

void initConfig() {
  cfgFile = RootCmd.PersistentFlags().GetString("config");
  if (cfgFile.empty()) {
    const char* env = std::getenv("_CORBELIX_CONFIG");
    if (env) cfgFile = env;
  }
}

void Execute(const std::vector<std::string>& args) {
  platform::Status st = RootCmd.ExecuteArgs(args);
  if (!st) {
    std::string line = st.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    fatal::Exit(-1);
  }
}

}  // namespace cmd
