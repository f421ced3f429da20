// The command tree: command records with their flag sets, parsed by CLI11.
// The rest of the frame sits beside it: the flags and flag sets, the
// positional checks, the tree, its help, and the parser that runs it.
//
// A command is one file in src/cmd. It defines its record and registers it
// under its parent with a Registration named after its module; the
// registrations run at start-up in the fixed module order of
// registration.cc, whatever order the files are linked in:
//
//   // src/cmd/version.cc
//   #include "cmd/command.h"
//   #include "cmd/root.h"
//   namespace cmd {
//   namespace {
//   Command versionCmd;
//   Registration reg("version", [] {
//     versionCmd.Use = "version";
//     versionCmd.Short = "Show the version";
//     versionCmd.Args = NoArgs;
//     versionCmd.RunHook = [](Command&, const Args&) { ... };
//     RootCmd.AddCommand(&versionCmd);
//   });
//   }  // namespace
//   }  // namespace cmd
//
// The module name must be one of the table in registration.cc; a module
// split over several files registers once per file. The cmd
// library links every other component, so a new file needs no CMake change.
// A command
// with options declares its flags in the registration and reads them in its
// argument hook through the project settings registry:
//
//   deployCmd.Flags().String("stack-name", "n", "", "The stack name");
//   deployCmd.ArgumentHook = [](Command& c, const Args& args) -> platform::Status {
//     config::ParamConfig().BindPFlags(c.Flags());
//     deployArgs.stackName = config::ParamConfig().GetString("stack-name");
//     if (deployArgs.stackName.empty()) return config::RequiredParameter("stack-name");
//     return {};
//   };
//
// Running a command: its flags are parsed (flags of its ancestors' persistent
// sets included, before or after the command's name); help is shown for
// -h/--help and for a command without a run hook; otherwise the
// initialisation steps run, then the positional check (Args), then the check
// of the text it was given (text_check.h: a refusal ends the run with status
// 1), then the argument hook, then the run hook. An error of the parser, of
// Args or of the argument hook is reported on standard error with the
// command's usage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/frame/flag.h"
#include "cmd/frame/flag_set.h"
#include "cmd/frame/positional_checks.h"
#include "platform/result.h"

namespace cmd::frame {

using ArgumentHookFn = std::function<platform::Status(Command&, const Args&)>;
using RunHookFn = std::function<void(Command&, const Args&)>;

// A command record.
class Command {
 public:
  Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;         // "name [args]"; the first word is the name
  std::string Short;       // one line for the parent's command list
  std::string Long;        // the help text; Short when empty
  std::string Example;
  std::vector<std::string> Aliases;
  bool Hidden = false;     // left out of the parent's command list
  std::string Deprecated;  // non-empty: hidden, and a notice when it runs
  ArgsCheck Args;          // positional check; none accepts any
  ArgumentHookFn ArgumentHook;
  RunHookFn RunHook;       // none: the command shows its help

  std::string Name() const;
  void AddCommand(Command* child);
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  const std::vector<Command*>& Commands() const { return children_; }
  Command* Root();
  // "corbelix env parameters".
  std::string CommandPath() const;
  // The command path and the rest of Use, with "[flags]" when it has flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(RunHook); }
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // The command's flags: its local and persistent ones and, once the command
  // line is parsed, the persistent flags of its ancestors.
  FlagSet& Flags() { return flags_; }
  // Flags inherited by every command below this one.
  FlagSet& PersistentFlags() { return pflags_; }

  std::string UsageString();
  std::string HelpString();

  // Output of the parser's texts; standard output and standard error unless
  // set (on the root, for the whole tree).
  void SetOut(FILE* f) { out_ = f; }
  void SetErr(FILE* f) { err_ = f; }
  FILE* OutOrStdout();
  FILE* OutOrStderr();

  // Parses the arguments (program name not included) for the tree under this
  // command, picks the command and runs it (see the top of this file). Parse
  // and argument errors have been reported on standard error when this
  // returns them. Call on the root.
  platform::Status ExecuteArgs(const std::vector<std::string>& args);
  // The command that the last ExecuteArgs picked.
  Command* Executed() const { return executed_; }

  // Flag clashes in the tree under this command, one text each, such as
  // `command "corbelix deploy": flag "-n, --name" clashes with "-n, --stack-name"`:
  // two flags of a command with one name or one-letter form, or a flag whose
  // one-letter form an inherited persistent flag already has. They are found
  // as flags are declared and commands added; ExecuteArgs refuses to run a
  // tree that has any.
  std::vector<std::string> FlagClashes() const;

 private:
  friend class Parser;
  friend class FlagSet;
  void mergePersistentFlags();
  void addHelpFlag();
  void checkNewFlag(FlagSet& set, Flag* f);
  void checkInherited(Command* under);
  bool shadows(const Command* ancestor, const std::string& name) const;
  // A flag of this command and the flag it clashes with.
  std::vector<std::pair<const Flag*, const Flag*>> clashes_;
  std::string localFlagUsages();
  std::string inheritedFlagUsages();
  Command* parent_ = nullptr;
  std::vector<Command*> children_;
  FlagSet flags_;
  FlagSet pflags_;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  Command* executed_ = nullptr;
};

// Steps run after the command line is parsed and before the picked
// command's positional check and argument hook; not run for help.
void OnInitialize(std::function<void()> step);
// For tests.
void ClearInitializers();

// A command module's registration: runs fn at start-up, in module order.
class Registration {
 public:
  Registration(const char* module, std::function<void()> fn);
};
// Runs every registration linked into the program, in the module order of
// the table. A Registration naming a module that is not in the table aborts
// the program when it is constructed.
void RunRegistrations();
// The module names in registration order.
const std::vector<std::string>& ModuleOrder();
// The modules whose registration is linked in, in registration order.
std::vector<std::string> RegisteredModules();

}  // namespace cmd::frame
