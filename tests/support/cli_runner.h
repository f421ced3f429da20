// Runs the built corbelix binary as a child process for whole-command tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Path of the corbelix binary under test.
std::string CorbelixBinary();

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory, creating parent folders.
  std::string Write(const std::string& relative, const std::string& content, int mode = 0644) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;
  // Added to the clean environment (PATH, HOME, LANG,
  // AWS_EC2_METADATA_DISABLED); a value of nullopt removes a variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinText;
  std::string cwd;       // defaults to the temporary home
  std::string home;      // defaults to a fresh temporary directory
  std::string program;   // defaults to CorbelixBinary()
  int timeoutSeconds = 120;
  bool stdinNull = false;  // standard input from /dev/null instead of a pipe
};

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  int signal = 0;    // the signal that ended the child; 0 when it exited
  std::string out;
  std::string err;
  long maxRssKiB = 0;  // the child's peak resident memory
};

// Runs with a clean environment: PATH, HOME, LANG=C.UTF-8,
// AWS_EC2_METADATA_DISABLED=true, and the options' variables. No terminal
// on any stream.
RunResult Run(const RunOptions& options);

// Shorthand: corbelix with these arguments in a fresh home.
RunResult RunCorbelix(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {});

// A child's clean environment as NAME=value texts: PATH, HOME, LANG=C.UTF-8,
// no instance-metadata probing, AWS_CA_BUNDLE when set here, then base and
// the overrides (nullopt removes a variable).
using EnvOverrides = std::map<std::string, std::optional<std::string>>;
std::vector<std::string> ChildEnvironment(const std::string& home, const EnvOverrides& overrides,
                                          const std::map<std::string, std::string>& base = {});

// A null-terminated array of pointers into the texts, for exec.
std::vector<char*> CStrings(std::vector<std::string>& texts);

// A free TCP port on 127.0.0.1.
int FreePort();

// Every file (not folder) below dir, by its full path, in sorted order.
std::vector<std::string> FilesUnder(const std::string& dir);

}  // namespace testsupport
