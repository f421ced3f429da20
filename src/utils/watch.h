// The workspace watcher: inotify watches over a directory tree.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "platform/result.h"

namespace utils {

// Called with the changed path (the watched directory joined with the
// entry's name) and the operation text, such as "WRITE" or "CREATE|WRITE";
// a watcher failure gives the empty path and "ERROR".
using WatchHandler = std::function<void(const std::string& path, const std::string& op)>;

// Watches dir and every directory below it, except those whose name begins
// with "." and those named "node_modules". Directories created later are
// added as they appear. When dir's folder is moved away or removed, the
// folder that takes its place is watched once it is there. Returns the failure when the watch cannot be set
// up; otherwise it blocks, calling the handler one change at a time on the
// calling thread, until a stop is requested (for ever without one).
platform::Status Watch(const std::string& dir, WatchHandler handler, std::stop_token stop = {});

// The operation text of an inotify event mask: "CREATE", "REMOVE",
// "WRITE", "RENAME", "CHMOD" for the kinds present, in that order, joined
// by "|".
std::string WatchOpText(unsigned mask);

}  // namespace utils
