#include "buildutils/shell_command.h"

namespace buildutils {

namespace {

// The text as one command word in the shell's syntax, so that blanks or
// shell characters in it stay part of the word. Plain characters are the
// same word in every shell.
std::string shellWord(const std::string& text, ShellSyntax syntax) {
  static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-";
  if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
  std::string word = "'";
  for (char ch : text) {
    switch (syntax) {
      case ShellSyntax::Posix:
        word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        break;
      case ShellSyntax::Csh:
        // History substitution and line ends act inside quotes too.
        if (ch == '\'') word += "'\\''";
        else if (ch == '!') word += "\\!";
        else if (ch == '\n') word += "\\\n";
        else word += ch;
        break;
      case ShellSyntax::Fish:
        if (ch == '\\' || ch == '\'') word += '\\';
        word += ch;
        break;
    }
  }
  return word + "'";
}

// The words that hand the shell's own arguments on unchanged.
std::string argumentWords(ShellSyntax syntax, const std::vector<std::string>& args) {
  if (args.empty()) return "";
  switch (syntax) {
    case ShellSyntax::Posix:
      return " \"$@\"";
    case ShellSyntax::Fish:
      return " $argv";
    case ShellSyntax::Csh:
      break;
  }
  // csh has no form for all of argv that keeps empty words, and its double
  // quotes cannot hold a line end: each word by itself, :q where it has one
  // (and so is not empty).
  std::string words;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string n = std::to_string(i + 1);
    words += args[i].find('\n') == std::string::npos ? " \"$argv[" + n + "]\"" : " $argv[" + n + "]:q";
  }
  return words;
}

}  // namespace

ShellSyntax ShellSyntaxOf(const std::string& shell) {
  std::string name = shell.substr(shell.find_last_of('/') + 1);
  if (name == "csh" || name == "tcsh") return ShellSyntax::Csh;
  if (name == "fish") return ShellSyntax::Fish;
  return ShellSyntax::Posix;
}

utils::Cmd ShellRunsProgram(const std::string& shellProgram, const std::string& shellName, const std::string& program,
                            const std::vector<std::string>& args) {
  ShellSyntax syntax = ShellSyntaxOf(shellName);
  std::vector<std::string> argv{"-c", shellWord(program, syntax) + argumentWords(syntax, args)};
  // A POSIX shell's first argument after the text is $0, not one of "$@".
  if (syntax == ShellSyntax::Posix && !args.empty()) argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return utils::execWrapper->Command(shellProgram, argv);
}

}  // namespace buildutils
