// The hooks of a command whose options are read into a record.
#pragma once

#include "cmd/command.h"
#include "fatal/fatal.h"
#include "platform/result.h"

namespace cmd {

// The argument hook reads the options and reports a failure with the
// command's usage; the run hook, which shares no state with it, reads them
// again (reading has no side effect), ends a failure with "Error: ...", and
// runs on what it read.
template <typename Options>
void SetOptionHooks(Command& c, platform::Result<Options> (*read)(Command&, const Args&), void (*run)(Options&)) {
  c.ArgumentHook = [read](Command& cmd, const Args& args) -> platform::Status {
    platform::Result<Options> options = read(cmd, args);
    if (!options) return options.error();
    return {};
  };
  c.RunHook = [read, run](Command& cmd, const Args& args) {
    platform::Result<Options> options = read(cmd, args);
    if (!options) fatal::Fail("Error: %s\n", options.error().message);
    run(*options);
  };
}

}  // namespace cmd
