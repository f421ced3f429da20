// The fatal error printer and the one way the process ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fatal/colour.h"

namespace fatal {

// Bold red (31;1), used by Error.
extern const Printer boldRedText;

// Writes the format wrapped in bold red, with the arguments substituted, to
// the colour-aware standard error. The escape sequences surround the whole
// format, a closing line break included. It does not end the process.
template <typename... A>
void Error(std::string_view format, const A&... args) {
  Fprintf(ColourStderr(), boldRedText.Wrap(format), args...);
}

// Ends the process: flushes standard output and standard error, removes the
// registered temporary files (once, whichever thread gets here first), then
// exits with the status (-1 is 255). Safe from any thread; a second caller
// waits for the first to end the process.
[[noreturn]] void Exit(int status);

// Temporary files removed at the end of a run and on interrupt. Paths may be
// files or directories.
void AddTempFile(const std::string& path);
void RemoveTempFile(const std::string& path);  // forget it (kept on disk)
// Removes the registered files now, at most once per process. Exit calls it.
void RunCleanup();

// Calls fn with the signal number, on a task of its own, when the process
// gets an interrupt or terminate signal; fn typically ends the process with
// Exit. Later calls replace fn. Child processes start with the default
// handling.
void OnInterrupt(std::function<void(int)> fn);
// True once an interrupt or terminate signal has arrived (set as it arrives,
// before fn runs); false until OnInterrupt was called.
bool Interrupted();

// A failure of a command: the message as Error prints it, then the end of
// the process with status 1.
template <typename... A>
[[noreturn]] void Fail(std::string_view format, const A&... args) {
  Error(format, args...);
  Exit(1);
}

}  // namespace fatal
