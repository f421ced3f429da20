// The user's shell running a program: the program is the first word of the
// shell's command text, so an executable script runs itself and its "#!"
// line holds whatever the shell's own language, and each argument stays one
// word of its own.
#pragma once

#include <string>
#include <vector>

#include "utils/exec.h"

namespace buildutils {

// How a shell reads the words of its -c text.
enum class ShellSyntax { Posix, Csh, Fish };

// By the shell's file name: csh and tcsh, fish, every other one POSIX.
ShellSyntax ShellSyntaxOf(const std::string& shell);

// The shell named by shellProgram (a path, or a name found through the
// search path) with the -c text that runs program with args; shellName
// chooses the syntax.
utils::Cmd ShellRunsProgram(const std::string& shellProgram, const std::string& shellName, const std::string& program,
                            const std::vector<std::string>& args);

}  // namespace buildutils
