// The dev-server command's server loop, which edit also runs on a thread.
#pragma once

namespace cmd {

// Runs the server on devserver::devServerArgs; returns never (a failure ends
// the process).
[[noreturn]] void devServer();

}  // namespace cmd
