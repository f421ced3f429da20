#include "cmd/root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/credentials.h"
#include "corbelixApi/request.h"
#include "fatal/fatal.h"
#include "platform/curl_pool.h"
#include "platform/format.h"
#include "quenlo/quenlo.h"
#include "utils/times.h"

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

// A positive duration from an internal variable, for tests; a value that is
// not one is ignored.
std::optional<std::chrono::milliseconds> limitFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  auto ns = utils::ParseDuration(v);
  if (!ns || *ns <= 0) return std::nullopt;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(*ns));
  return std::max(ms, std::chrono::milliseconds(1));
}

// _CORBELIX_READ_TIMEOUT replaces the read limit of every request;
// _CORBELIX_ATTEMPT_TIMEOUT the limit on the whole of one attempt, of a
// service request and of an AWS request's reply.
void initRequestLimits() {
  if (auto read = limitFromEnv("_CORBELIX_READ_TIMEOUT")) platform::SetRequestReadLimit(*read);
  if (auto attempt = limitFromEnv("_CORBELIX_ATTEMPT_TIMEOUT")) {
    platform::SetRequestAttemptLimit(*attempt);
    corbelixApi::SetRequestTimeout(*attempt);
  }
}

struct RootInit {
  RootInit() { initRoot(RootCmd); }
};

Registration rootRegistration("root", [] {
  RootCmd.PersistentFlags()
      .String("config", "", "", "Specify path to 'corbelix.toml' file to use")
      .SetUse(Flag::Use::Local);
  (void)RootCmd.PersistentFlags().MarkHidden("config");
  RootCmd.PersistentFlags().Bool("non-interactive", "", false, "Skip user inputs");
  quenlo::SetEnvPrefix("corbelix");
  (void)quenlo::BindEnv("env", "_CORBELIX_ENV");
  (void)quenlo::BindEnv("corbelixDevEnv", "CORBELIX_DEV_ENV");
  (void)quenlo::BindEnv("corbelixKey", "CORBELIX_KEY");
  (void)quenlo::BindEnv("corbelixSecret", "CORBELIX_SECRET");
  (void)quenlo::BindEnv("corbelixOrgID", "CORBELIX_ORG_ID");
  (void)quenlo::BindEnv("corbelixCodeBuildToken", "CORBELIX_CODEBUILD_TOKEN");
  quenlo::SetDefault("env", "prod");
  OnInitialize(initRequestLimits);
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
  if (!cfgFile.empty()) {
    config::SetPath(cfgFile);
    quenlo::SetConfigFile(cfgFile);
  } else {
    quenlo::SetConfigName(".corbelix");
    quenlo::AddConfigPath("$HOME");
  }
  platform::Status st = quenlo::ReadInConfig();
  if (st.ok() || quenlo::IsConfigFileNotFoundError(st)) return;
  if (cfgFile.empty()) {
    fatal::Error("Failed to read ~/.corbelix.toml config file: %s\n", st.error().message);
    fatal::Exit(1);
  }
  std::string line = platform::Sprintf("Warning: config file '%s' doesn't exist\n", cfgFile);
  std::fwrite(line.data(), 1, line.size(), stdout);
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
