// The fatal error printer and the one way the process ends.
#pragma once

#include <sys/types.h>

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
// files or directories (the list is platform's, which the atomic writer
// records into too).
void AddTempFile(const std::string& path);
void RemoveTempFile(const std::string& path);  // forget it (kept on disk)
// Removes the registered files now, at most once per process. Exit calls it.
void RunCleanup();

// Installs the handling of SIGINT, SIGTERM and SIGHUP for the rest of the
// run (main calls it first). On the first such signal, on a task of its
// own: the running children (AddChild) get the signal, unless a terminal
// sent it to the whole group already, and a few seconds to end, after which
// they are killed; then the interrupt action runs, the registered temporary
// files are removed and the process ends with 128 + the signal's number.
// Children start with the default handling.
void HandleSignals();
// Ends the run as that interrupt would (SIGINT, SIGTERM or SIGHUP), on the
// signal task once HandleSignals has run; does not return then.
void Interrupt(int sig);
// The interrupt action: fn gets the signal number before the clean-up (a
// report of the failure, say); it need not end the process. Later calls
// replace fn; nullptr clears it. Returns the action it replaces, so that a
// new one may call it when it applies.
std::function<void(int)> OnInterrupt(std::function<void(int)> fn);

// The running child processes, which an interrupt hands its signal on to.
// A child that leads its own process group (ownGroup) gets it for the whole
// group, and the interrupt waits for every process of the group as for the
// child. ChildEnded is called once the child has been waited for; during an
// interrupt it does not return, as the interrupt task ends the process.
void AddChild(pid_t pid, bool ownGroup = false);
void ChildEnded(pid_t pid);

// Held from just before a child is started until AddChild has it, so that
// an interrupt never ends the process between the two and leaves the child
// running unseen.
class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;
};

// A failure of a command: the message as Error prints it, then the end of
// the process with status 1.
template <typename... A>
[[noreturn]] void Fail(std::string_view format, const A&... args) {
  Error(format, args...);
  Exit(1);
}

}  // namespace fatal
