// The process-creation seam: every child process of the program is made
// through execWrapper, so tests can put something else in its place.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace utils {

// Where a child's standard input comes from.
struct ChildInput {
  enum class Kind { Null, Inherit, Text, Fd };
  Kind kind = Kind::Null;
  std::string text;
  int fd = -1;
  static ChildInput Null() { return {}; }
  static ChildInput Inherit() { return {Kind::Inherit, {}, -1}; }
  static ChildInput Text(std::string t) { return {Kind::Text, std::move(t), -1}; }
  static ChildInput Fd(int fd) { return {Kind::Fd, {}, fd}; }
};

// Where a child's standard output or standard error goes. A sink gets the
// bytes as they come, from a copier thread.
struct ChildOutput {
  enum class Kind { Null, Inherit, Fd, Sink };
  Kind kind = Kind::Null;
  int fd = -1;
  std::function<void(std::string_view)> sink;
  static ChildOutput Null() { return {}; }
  static ChildOutput Inherit() { return {Kind::Inherit, -1, {}}; }
  static ChildOutput Fd(int fd) { return {Kind::Fd, fd, {}}; }
  static ChildOutput To(std::function<void(std::string_view)> sink) { return {Kind::Sink, -1, std::move(sink)}; }
  // Appends to text, which must outlive the run.
  static ChildOutput Capture(std::string* text);
};

// A child process, not yet started. Set the fields, then Run, or Start and
// Wait. A Cmd may be moved until it is started.
//
// Every child leads a process group of its own, which an interrupt signals
// as a whole, so what it starts (a builder under a tool, a script's own
// commands) ends with it. While this program has its terminal in the
// foreground, the child's group holds the terminal until the child ends
// (one child at a time): it reads what the user types and gets the
// terminal's signals. An interrupt typed there (ending the child by SIGINT
// or SIGQUIT) ends this program as well, as it would have had this program
// held the terminal; a stop (Ctrl-Z) stops this program too, and both go on
// together.
class Cmd {
 public:
  Cmd();
  Cmd(std::string path, std::vector<std::string> args);
  Cmd(Cmd&&) noexcept;
  Cmd& operator=(Cmd&&) noexcept;
  ~Cmd();  // waits for a started child that was not waited for

  std::string Path;               // a name without "/" is looked up in PATH at Start
  std::vector<std::string> Args;  // the argument vector, Args[0] the program name
  std::string Dir;                // working directory; empty: the program's
  // "NAME=value" entries; unset: the process environment. Later entries win
  // over earlier ones with the same name.
  std::optional<std::vector<std::string>> Env;
  ChildInput Stdin;
  ChildOutput Stdout;
  ChildOutput Stderr;

  platform::Status Start();
  // Ends when the child has ended and its output is copied. An exit status
  // other than 0 is the error "exit status N" (code "exit"); a signal is
  // "signal: <name>" (code "signal").
  platform::Status Wait();
  platform::Status Run();
  // Runs with standard output captured.
  platform::Result<std::string> Output();
  // Runs with standard output and standard error captured together.
  platform::Result<std::string> CombinedOutput();

  pid_t Pid() const;
  // The exit status once waited for; -1 while running or after a signal.
  int ExitCode() const;
  // Signals the child's whole process group.
  platform::Status Signal(int sig);
  // The command line, for messages.
  std::string String() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool combinedSink_ = false;  // CombinedOutput: one pipe for both streams
};

// The process environment as "NAME=value" entries.
std::vector<std::string> Environ();
// The environment with overrides applied, later entries winning.
std::vector<std::string> MergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& overrides);
// The environment without any entry of that name.
std::vector<std::string> WithoutEnv(std::vector<std::string> env, const std::string& name);
// The program's path through PATH, as Start finds it.
platform::Result<std::string> LookPath(const std::string& name);

class ExecWrapper {
 public:
  virtual ~ExecWrapper() = default;
  // The description of a child running name with args; not started.
  virtual Cmd Command(const std::string& name, const std::vector<std::string>& args) = 0;
};

class ExecWrapperImpl : public ExecWrapper {
 public:
  Cmd Command(const std::string& name, const std::vector<std::string>& args) override;
};

// Holds an ExecWrapperImpl; the program never replaces it.
extern ExecWrapper* execWrapper;

}  // namespace utils
