// The command tree: command records with their flag sets, parsed by CLI11.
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
// initialisation steps run, then the positional check (Args), then the
// argument hook, then the run hook. An error of the parser, of Args or of the
// argument hook is reported on standard error with the command's usage.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace cmd {

class Command;
using Args = std::vector<std::string>;

// One flag: its name, one-letter form, type name, default and value, and
// whether the command line gave it. The settings registry reads it live.
class Flag : public quenlo::FlagValue {
 public:
  enum class Type { String, Bool, Int, StringSlice, StringToString };

  Flag(std::string name, std::string shorthand, Type type, std::string usage);

  std::string Name() const override { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  Type type() const { return type_; }
  // "string", "bool", "int", "stringSlice", "stringToString".
  std::string ValueType() const override;
  // The default as text, in the form ValueString gives.
  const std::string& DefValue() const { return defValue_; }
  bool HasChanged() const override { return changed_; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }

  // The current value as text: the default when the flag was not given.
  // Lists and maps read back as "[a,b]" and "[k=v,...]".
  std::string ValueString() const override;

  // Parses one occurrence from the command line and marks the flag changed.
  // List and map flags add to what earlier occurrences gave.
  platform::Status Set(const std::string& text);
  // Back to the default, not changed.
  void Reset();

  std::string GetString() const { return text_; }
  bool GetBool() const { return bool_; }
  int64_t GetInt() const { return int_; }
  const std::vector<std::string>& GetStringSlice() const;
  const std::map<std::string, std::string>& GetStringToString() const;

 private:
  friend class FlagSet;
  std::string name_, shorthand_, usage_;
  Type type_;
  std::string defValue_;  // a string flag's default too
  bool changed_ = false;
  bool hidden_ = false;
  bool bool_ = false;
  bool defBool_ = false;
  std::string text_;
  int64_t int_ = 0;
  int64_t defInt_ = 0;
  // Only list and map flags have these: every command's flags are made at
  // start-up, and most are strings and switches.
  struct Collections {
    std::vector<std::string> list, defList;
    std::map<std::string, std::string> map, defMap;
  };
  std::unique_ptr<Collections> coll_;
};

// A set of flags in declaration order. A command's full set also holds
// views of the persistent flags it inherits. Bind it to a settings registry
// with BindPFlags.
class FlagSet : public quenlo::FlagValueSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def,
               const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& StringSlice(const std::string& name, const std::string& shorthand,
                    const std::vector<std::string>& def, const std::string& usage);
  Flag& StringToString(const std::string& name, const std::string& shorthand,
                       const std::map<std::string, std::string>& def, const std::string& usage);

  // Reads other spellings of flag names as the declared ones (on the command
  // line and in Lookup); install it before the flags are added.
  void SetNormalizeFunc(std::function<std::string(const std::string&)> fn) { normalize_ = std::move(fn); }
  std::string NormalizedName(const std::string& name) const { return normalize_ ? normalize_(name) : name; }

  // nullptr when the set has no flag of that name.
  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(const std::string& shorthand) const;
  // The flag was given on the command line.
  bool Changed(const std::string& name) const;
  // Hides a flag from help; an error when there is no such flag.
  platform::Status MarkHidden(const std::string& name);

  // Direct reads of the parsed values (neither environment nor settings
  // count); a missing flag reads as empty, false or 0.
  std::string GetString(const std::string& name) const;
  bool GetBool(const std::string& name) const;
  int64_t GetInt(const std::string& name) const;
  std::vector<std::string> GetStringSlice(const std::string& name) const;

  // Every flag, sorted by name.
  void VisitFlags(const std::function<void(Flag&)>& fn) const;
  // The same, as the settings registry's views.
  void VisitAll(const std::function<void(std::shared_ptr<quenlo::FlagValue>)>& fn) const override;
  // Every flag in declaration order.
  const std::vector<Flag*>& Ordered() const { return order_; }
  bool HasFlags() const { return !order_.empty(); }
  bool HasAvailableFlags() const;

  // Adds a flag owned elsewhere (an inherited persistent flag); a flag of
  // the same name already here wins.
  void AddFlag(Flag* flag);
  // The help block: one line per visible flag, sorted by name.
  std::string FlagUsages() const;

 private:
  friend class Command;
  Flag& add(std::unique_ptr<Flag> f);
  std::vector<std::unique_ptr<Flag>> owned_;
  std::vector<Flag*> order_;
  std::function<std::string(const std::string&)> normalize_;
  Command* owner_ = nullptr;  // the command whose local or persistent set this is
  bool persistent_ = false;
};

using ArgsCheck = std::function<platform::Status(Command&, const Args&)>;
using ArgumentHookFn = std::function<platform::Status(Command&, const Args&)>;
using RunHookFn = std::function<void(Command&, const Args&)>;

// Positional-argument checks for Command::Args.
platform::Status NoArgs(Command& c, const Args& args);
platform::Status ArbitraryArgs(Command& c, const Args& args);
ArgsCheck ExactArgs(size_t n);
ArgsCheck MinimumNArgs(size_t n);
ArgsCheck MaximumNArgs(size_t n);
ArgsCheck RangeArgs(size_t min, size_t max);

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

}  // namespace cmd
