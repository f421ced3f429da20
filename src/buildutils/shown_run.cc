#include "buildutils/shown_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace buildutils {

namespace {

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ShownRun runShown(utils::Cmd& cmd) {
  ShownRun run;
  // Our own lines before the child's, in the order they were printed.
  std::fflush(stdout);
  std::fflush(stderr);
  cmd.Stdin = utils::ChildInput::Inherit();
  cmd.Stdout = utils::ChildOutput::Inherit();
  std::string* captured = &run.errOutput;
  // One copier thread calls the sink; the text is read only after Wait.
  cmd.Stderr = utils::ChildOutput::To([captured](std::string_view s) {
    writeStderr(s);
    captured->append(s);
  });
  run.status = cmd.Run();
  return run;
}

}  // namespace buildutils
