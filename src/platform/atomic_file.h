// Writes a file whole or not at all: the content goes to a temporary file
// beside the target, which Commit renames over it. The temporary file is
// made by the first Write (or by Commit) and recorded for removal at the end
// of the process, so that an interrupt leaves none behind.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

class AtomicFile {
 public:
  // mode is the new file's permission bits, set before the rename.
  explicit AtomicFile(std::string path, int mode = 0644);
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Writes straight to the temporary file; a failure is kept for Commit.
  void Write(std::string_view data);
  Status Commit();

 private:
  Status open();
  void discard();

  std::string path_;
  int mode_;
  std::string tmp_;
  int fd_ = -1;
  Status error_;
};

// One-call form.
Status WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644);

// Writes the file as creating or truncating it would, but whole or not at
// all: a symbolic link is followed, so the link stays; the file keeps the
// mode of the file it replaces, a new one gets 0666 less the file-creation
// mask.
Status ReplaceFile(const std::string& path, std::string_view data);

}  // namespace platform
