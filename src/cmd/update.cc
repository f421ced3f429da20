// corbelix update: replaces this executable with the latest build of a
// channel, or with a named version.
#include <cstdio>
#include <string>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/colour_text.h"
#include "config/params.h"
#include "fatal/fatal.h"
#include "fatal/printers.h"
#include "platform/endpoints.h"
#include "platform/selfupdate.h"
#include "version/version.h"

namespace cmd {

namespace {

Command updateCmd;

void writeOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void runUpdate(Command& c, const Args&) {
  config::ParamConfig().BindPFlags(c.Flags());
  std::string version = config::ParamConfig().GetString("version");
  bool beta = config::ParamConfig().GetBool("beta");

  if (!version.empty() && beta) {
    std::string line = config::DisallowedParameter("--beta", "--version").message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    fatal::Exit(1);
  }

  std::string channel = platform::UpdateChannelUrl();
  if (beta || version.find("beta") != std::string::npos) {
    channel = platform::UpdateBetaChannelUrl();
    fatal::WriteText(fatal::ColourStdout(), yellowText.Wrap("\nUsing beta channel\n"));
  }

  platform::Updater updater;
  updater.CurrentVersion = version::Version;
  // The named version is escaped so that it stays one path segment.
  updater.ApiURL = version.empty() ? channel : channel + "updates/" + platform::QueryEscape(version) + "/";
  updater.BinURL = channel;
  updater.DiffURL = "";
  updater.Dir = ".corbelix.update/";
  updater.CmdName = "updates";

  writeOut("Updating...");
  platform::Status st = updater.Run();
  if (!st.ok()) {
    if (!version.empty() && st.error().message.find("404 Not Found") != std::string::npos) {
      fatal::PrintError("Failed to update: version not found\n");
      fatal::Exit(1);
    }
    fatal::Error("Failed to update: %s\n", st.error().message);
    fatal::Exit(1);
  }
  if (updater.Version.empty()) {
    fatal::Error("Failed to update\n");
    fatal::WriteText(fatal::ColourStdout(), errorText.Wrap("You may need to run update as Administrator\n"));
    fatal::Exit(1);
  }
  writeOut("Done\n");
  if (updater.Version == version::Version) {
    writeOut(platform::Sprintf("Already at latest version %s\n", version::Version));
  } else {
    writeOut(platform::Sprintf("Updated to version %s\n", updater.Version));
  }
}

Registration updateRegistration("update", [] {
  updateCmd.Use = "update";
  updateCmd.Short = "Update this Corbelix CLI tool";
  updateCmd.Long = "Update this Corbelix CLI tool";
  updateCmd.Flags().Bool("beta", "", false, "Update to latest beta build");
  (void)updateCmd.Flags().MarkHidden("beta");
  updateCmd.Flags().String("version", "", "", "Update to a specific version, instead of the latest");
  updateCmd.RunHook = runUpdate;
  RootCmd.AddCommand(&updateCmd);
});

}  // namespace

}  // namespace cmd
