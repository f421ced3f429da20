#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "buildutils/get_command.h"
#include "buildutils/shell_command.h"
#include "platform/utf8.h"

namespace buildutils {

namespace {

bool unixShell(const std::string& file) {
  for (const char* name : {"sh", "bash", "dash", "ksh", "zsh", "csh", "tcsh", "fish"})
    if (file == name) return true;
  return false;
}

// A name the shell finds through the search path (git, corbelix), or an
// executable file: it runs itself, by its own "#!" line.
bool runsItself(const std::string& script) {
  if (script.find('/') == std::string::npos) return true;
  struct stat st;
  return ::stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(script.c_str(), X_OK) == 0;
}

}  // namespace

// The script and every argument reach the shell as separate elements of the
// argument vector, so nothing in them is read as shell syntax.
utils::Cmd GetCommand(const std::string& script, const std::vector<std::string>& args) {
  const char* shellVar = std::getenv("SHELL");
  std::string shell = shellVar ? shellVar : "";
  if (shell.empty()) return utils::execWrapper->Command(script, args);

  std::string lower = platform::LowerUtf8(shell);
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
  bool unixPath = dir.find('/') != std::string::npos;
  if (unixPath || file == "bash.exe" || file == "bash") {
    std::replace(scriptPath.begin(), scriptPath.end(), '\\', '/');
    program = file;
  }
  // Given the script as a file to read, a shell reads it in its own
  // language whatever its "#!" line names (tcsh or fish a /bin/sh script);
  // run by the shell's command text, a script runs itself. One the shell
  // may not run keeps being read by the shell.
  if ((unixPath || unixShell(file)) && runsItself(scriptPath)) return ShellRunsProgram(program, file, scriptPath, args);
  argv.push_back(scriptPath);
  argv.insert(argv.end(), args.begin(), args.end());
  return utils::execWrapper->Command(program, argv);
}

}  // namespace buildutils
