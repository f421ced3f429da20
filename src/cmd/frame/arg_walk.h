// The frame's own reading of the command line, before CLI11's: it follows
// the command names, spells the flags as CLI11 takes them, and keeps every
// positional argument out of CLI11's hands.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cmd::frame {

class Command;

// Stands for an empty value given as "--name=" (CLI11 refuses it). A lone
// NUL: no argument of a process can hold one, so no value given is ever
// taken for the mark.
inline const std::string kEmptyValue(1, '\0');

struct ArgWalk {
  // The words for CLI11, last first. A positional argument is a placeholder
  // (see Positional), so CLI11 neither splits "[a,b]" nor reads "-5" or ""
  // as anything but a word.
  std::vector<std::string> words;
  // The commands the names pick, from the root.
  std::vector<Command*> path;
  // pflag's report of the first unknown letter in a word of one-letter flags.
  std::string unknownShorthand;
  // The report of a flag that ends the command line without its value.
  std::string missingValue;

  // The argument a word of CLI11's result stands for: the positional its
  // placeholder holds, byte for byte, or the word itself.
  std::string Positional(const std::string& word) const;

  std::vector<std::string> positionals;
};

// Reads the arguments (program name not included) for the tree under root.
// prepare readies each command the walk enters (its help flag and
// inherited flags) before its flags are looked up.
ArgWalk WalkArgs(Command* root, const std::vector<std::string>& args, const std::function<void(Command*)>& prepare);

}  // namespace cmd::frame
