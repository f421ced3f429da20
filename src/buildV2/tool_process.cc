#include "buildV2/tool_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace buildV2 {

std::string commandLine(const utils::Cmd& cmd) {
  std::string line = "[";
  for (size_t i = 0; i < cmd.Args.size(); ++i) {
    if (i) line += ' ';
    line += cmd.Args[i];
  }
  return line + "]";
}

ToolResult runTool(utils::Cmd& cmd) {
  auto kept = std::make_shared<std::string>();
  auto lock = std::make_shared<std::mutex>();
  cmd.Stdin = utils::ChildInput::Inherit();
  cmd.Stderr = utils::ChildOutput::To([kept, lock](std::string_view s) {
    std::lock_guard<std::mutex> guard(*lock);
    kept->append(s);
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(STDERR_FILENO, s.data() + off, s.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  });
  // What this process printed must come before the tool's output.
  std::fflush(stdout);
  std::fflush(stderr);
  ToolResult r{cmd.Run(), {}};
  std::lock_guard<std::mutex> guard(*lock);
  r.stderrText = *kept;
  return r;
}

}  // namespace buildV2
