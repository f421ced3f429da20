// A child process that runs alongside a test, with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class BackgroundProcess {
 public:
  // Starts program (corbelix by default) with args in a clean environment
  // (ChildEnvironment) plus env, in cwd.
  BackgroundProcess(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
                    const std::string& cwd, const std::string& home, const std::string& program = "");
  ~BackgroundProcess();  // kills the child
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Standard output so far; WaitOut waits until it holds text (or, with
  // eof, until the child closed it) and returns it.
  std::string Out();
  std::string Err();
  std::optional<std::string> WaitOut(const std::string& text, std::chrono::milliseconds timeout);
  std::optional<std::string> WaitOutClosed(std::chrono::milliseconds timeout);
  bool Running();
  // The child's process ID (also its process group's).
  pid_t Pid() const { return pid_; }
  // Waits until the child's main thread has blocked on a lock or condition
  // while the child has no process of its own, for several looks in a row:
  // it waits for something that only comes from outside. False when it
  // never does before the timeout.
  bool WaitQuiet(std::chrono::milliseconds timeout);
  // Waits for the child to end and gives its exit status (128+signal when
  // a signal ended it), or none when it still runs after the timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);

 private:
  // Reaps the child when it has ended; true once it has.
  bool reaped();
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  std::mutex mu_;
  std::string out_, err_;
  bool outClosed_ = false;
  std::thread outReader_, errReader_;
};

// Whether the process runs, and whether a process of the group does (one
// that ended and waits to be reaped does not).
bool ProcessRuns(pid_t pid);
bool GroupRuns(pid_t group);

// One HTTP exchange over a fresh connection to 127.0.0.1:port.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};
HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers = {}, const std::string& body = "");

}  // namespace testsupport
