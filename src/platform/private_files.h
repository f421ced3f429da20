// Temporary files that hold secrets (a parameters document being edited,
// a local run's environment with its credentials). They live in a folder of
// the user's alone, each run's in a folder of its own that the run holds
// locked while it lives; a run that was killed before it could remove its
// folder leaves it unlocked, and the next run of the program removes it.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

// The user's private folder: "corbelix-<uid>" in TMPDIR (or /tmp), mode
// 0700. Made when missing; one that is not the user's own directory is
// refused.
Result<std::string> PrivateDir();

// A new file, mode 0600, named prefix, six random characters and suffix,
// and its open descriptor (close-on-exec). Unless keep is set it lies in
// this run's locked folder and is recorded for removal when the process
// ends; with keep it lies in the private folder itself and stays there.
struct PrivateFile {
  int fd = -1;
  std::string path;
};
Result<PrivateFile> CreatePrivateFile(const std::string& prefix, const std::string& suffix, bool keep);

// Moves a file of this run's folder to the private folder, where it
// outlives the run, and takes it off the removal list; its new path.
Result<std::string> KeepPrivateFile(const std::string& path);

// Removes the folders of runs that ended without removing them.
void RemoveDeadRuns();

}  // namespace platform
