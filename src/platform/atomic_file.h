// Writes a file whole or not at all: the content goes to a temporary file
// beside the target, which Commit renames over it; a failed commit removes
// the temporary file, and one still open when the process ends is removed
// then, so that an interrupt leaves none behind.
#pragma once

#include <string>

#include "platform/result.h"

namespace platform {

class AtomicFile {
 public:
  // mode is the new file's permission bits, set before the rename.
  explicit AtomicFile(std::string path, int mode = 0644);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Keeps the data for Commit.
  void Write(std::string_view data) { data_.append(data); }
  Status Commit();

 private:
  std::string path_;
  int mode_;
  std::string data_;
};

// One-call form.
Status WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0644);

// The same for name in the directory dirfd (AT_FDCWD: a path as above); the
// temporary file is made beside it and removed on failure, and errors name
// the path shown, with the errno's name ("ENOSPC") as the code. A mode of -1
// keeps the replaced file's mode, or gives a new file 0666 less the
// file-creation mask.
Status WriteFileAtomicAt(int dirfd, const std::string& name, std::string_view data, int mode,
                         const std::string& shown);

// Writes the file as creating or truncating it would, but whole or not at
// all: a symbolic link is followed, so the link stays; the file keeps the
// mode of the file it replaces, a new one gets 0666 less the file-creation
// mask. A mode other than -1 is set instead, for files that must stay private.
Status ReplaceFile(const std::string& path, std::string_view data, int mode = -1);

}  // namespace platform
