// The process's list of temporary files, removed once when the process
// ends, however it ends (the fatal exit and the interrupt task call
// RemoveTempFiles). It sits this low so that the atomic writer can record
// its own temporary file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Paths may be files or directories.
void AddTempFile(const std::string& path);
void RemoveTempFile(const std::string& path);  // forget it (kept on disk)
// Removes the recorded files, newest first, at most once per process.
void RemoveTempFiles();
// The recorded paths, in order; the removal keeps the list.
std::vector<std::string> TempFiles();
// mkostemp(tmpl, flags) and AddTempFile in one step that the removal cannot
// come between; -1 with errno after the removal ran.
int CreateTempFile(std::string& tmpl, int flags);
// The same for a file that create() makes: the path it leaves in `path` is
// recorded when it returns a descriptor.
int CreateRecordedFile(const std::function<int(std::string& path)>& create);

}  // namespace platform
