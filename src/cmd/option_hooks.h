// The hooks of a command whose options are read into a record.
#pragma once

#include <memory>
#include <optional>

#include "cmd/command.h"
#include "platform/result.h"

namespace cmd {

// The argument hook reads the options once (reading may ask the service)
// and reports a failure with the command's usage; the run hook, which the
// frame calls only after it, runs on what it read.
template <typename Options>
void SetOptionHooks(Command& c, platform::Result<Options> (*read)(Command&, const Args&), void (*run)(Options&)) {
  auto readOnce = std::make_shared<std::optional<Options>>();
  c.ArgumentHook = [read, readOnce](Command& cmd, const Args& args) -> platform::Status {
    platform::Result<Options> options = read(cmd, args);
    if (!options) return options.error();
    readOnce->emplace(std::move(*options));
    return {};
  };
  c.RunHook = [run, readOnce](Command&, const Args&) {
    Options options = std::move(readOnce->value());
    readOnce->reset();
    run(options);
  };
}

}  // namespace cmd
