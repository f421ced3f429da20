#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/buildutils/build_support.h"

namespace buildutils {

// The script and every argument reach the shell as separate elements of the
// argument vector, so nothing in them is read as shell syntax.
utils::Cmd GetCommand(const std::string& script, const std::vector<std::string>& args) {
  const char* shellVar = std::getenv("SHELL");
  std::string shell = shellVar ? shellVar : "";
  if (shell.empty()) return utils::execWrapper->Command(script, args);

  std::string lower = shell;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> argv;
  if (lower == "powershell.exe") {
    argv = {"-File", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return utils::execWrapper->Command(shell, argv);
  }

  size_t sep = shell.find_last_of("/\\");
  std::string dir = sep == std::string::npos ? "" : shell.substr(0, sep + 1);
  std::string file = sep == std::string::npos ? shell : shell.substr(sep + 1);
  std::string program = shell;
  std::string scriptPath = script;
  if (dir.find('/') != std::string::npos || file == "bash.exe" || file == "bash") {
    std::replace(scriptPath.begin(), scriptPath.end(), '\\', '/');
    program = file;
  }
  argv.push_back(scriptPath);
  argv.insert(argv.end(), args.begin(), args.end());
  return utils::execWrapper->Command(program, argv);
}

}  // namespace buildutils
