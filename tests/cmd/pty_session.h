// Runs a program on a pseudo-terminal and answers its prompts: each step
// waits for a text to appear in the output, then types its reply.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ptytest {

struct Step {
  std::string expect;
  std::string send;
};

struct Result {
  int status = -1;
  std::string output;  // stdout and stderr together, as the terminal shows them
  bool timedOut = false;
  std::string missing;  // the text a step waited for in vain
};

// Runs with a clean environment (PATH, HOME, LANG, TERM and `env`).
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& env, const std::vector<Step>& steps,
                  int timeoutSeconds = 60) {
  std::map<std::string, std::string> vars;
  const char* path = std::getenv("PATH");
  vars["PATH"] = path ? path : "/usr/bin:/bin";
  if (const char* home = std::getenv("HOME")) vars["HOME"] = home;
  vars["LANG"] = "C.UTF-8";
  vars["TERM"] = "xterm";
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());

  int master = -1;
  winsize ws{40, 120, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    std::vector<char*> argv, envp;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  Result result;
  if (pid < 0) return result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  size_t step = 0, searchFrom = 0;
  for (;;) {
    while (step < steps.size()) {
      auto at = result.output.find(steps[step].expect, searchFrom);
      if (at == std::string::npos) break;
      searchFrom = at + steps[step].expect.size();
      if (write(master, steps[step].send.data(), steps[step].send.size()) < 0) {
      }
      ++step;
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, std::min(left, 200)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.output.append(buf, n);
  }
  if (step < steps.size()) result.missing = steps[step].expect;
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) result.status = 128 + WTERMSIG(st);
  return result;
}

}  // namespace ptytest
