// Replaces the running executable with a build from an update server: reads
// the version document, downloads the gzip-compressed executable, checks its
// SHA-256 digest and renames it over the old one.
#pragma once

#include <string>

#include "platform/query_escape.h"
#include "platform/result.h"

namespace platform {

struct Updater {
  std::string CurrentVersion;
  // Base of the version document: <ApiURL><CmdName>/<platform>.json.
  std::string ApiURL;
  // Base of the executables: <BinURL>updates/<version>/<platform>.gz.
  std::string BinURL;
  // Base of binary patches; patches are never applied, so it is unused.
  std::string DiffURL;
  // State directory, relative to the executable's directory.
  std::string Dir;
  std::string CmdName;
  // The file to replace; empty means the running executable.
  std::string Executable;

  // Runs the whole update; the check is always made, whatever the state file
  // says. Afterwards Version holds the version offered by the version
  // document, or is empty when the document was not read (as when the state
  // file cannot be written).
  Status Run();
  std::string Version;
};

// What the version document offers: a version and the SHA-256 digest of
// its executable.
struct UpdateInfo {
  std::string Version;
  std::string Sha256;
};

// Reads the version document; members match by name in any letter case.
Result<UpdateInfo> ParseUpdateInfo(const std::string& text);

// The update document's name for this build's platform ("linux-amd64",
// "linux-arm64"); empty where no builds are published.
std::string UpdatePlatform();

// Path of the running executable, symbolic links resolved.
Result<std::string> RunningExecutable();

}  // namespace platform
