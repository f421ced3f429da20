// The hooks of a command whose options are read into a record.
#pragma once

#include <memory>
#include <optional>

#include "cmd/command.h"
#include "fatal/fatal.h"
#include "platform/result.h"

namespace cmd {

// The argument hook reads the options and reports a failure with the
// command's usage; the run hook runs on what it read (reading once: it may
// ask the service), or ends a failure with "Error: ..." when it reads them
// itself.
template <typename Options>
void SetOptionHooks(Command& c, platform::Result<Options> (*read)(Command&, const Args&), void (*run)(Options&)) {
  auto readOnce = std::make_shared<std::optional<Options>>();
  c.ArgumentHook = [read, readOnce](Command& cmd, const Args& args) -> platform::Status {
    platform::Result<Options> options = read(cmd, args);
    if (!options) return options.error();
    readOnce->emplace(std::move(*options));
    return {};
  };
  c.RunHook = [read, run, readOnce](Command& cmd, const Args& args) {
    std::optional<Options> options = std::move(*readOnce);
    readOnce->reset();
    if (!options) {
      platform::Result<Options> again = read(cmd, args);
      if (!again) fatal::Fail("Error: %s\n", again.error().message);
      options.emplace(std::move(*again));
    }
    run(*options);
  };
}

}  // namespace cmd
