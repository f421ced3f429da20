#include "pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cli_runner.h"
#include "fork_runner.h"

extern char** environ;

namespace testsupport {

namespace {

struct Pty {
  int master = -1;
  std::string slaveName;
};

Pty openPty() {
  Pty p;
  p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0)
    throw std::runtime_error("posix_openpt failed");
  p.slaveName = ::ptsname(p.master);
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 80;
  ::ioctl(p.master, TIOCSWINSZ, &ws);
  return p;
}

// In the child: a new session with the terminal as its controlling terminal
// and standard streams.
void attach(const Pty& p, bool stdinNull) {
  ::setsid();
  int slave = ::open(p.slaveName.c_str(), O_RDWR);
  if (slave < 0) ::_exit(120);
  ::ioctl(slave, TIOCSCTTY, 0);
  int in = stdinNull ? ::open("/dev/null", O_RDONLY) : slave;
  ::dup2(in, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  if (slave > 2) ::close(slave);
  ::close(p.master);
  ::signal(SIGPIPE, SIG_DFL);
}

PtyResult drive(const Pty& p, pid_t pid, const std::vector<PtyStep>& steps, int timeoutSeconds) {
  PtyResult r;
  size_t step = 0, matchedUpTo = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  auto advance = [&] {
    while (step < steps.size()) {
      auto at = r.output.find(steps[step].waitFor, matchedUpTo);
      if (at == std::string::npos) return;
      matchedUpTo = at + steps[step].waitFor.size();
      const std::string& s = steps[step].send;
      if (!s.empty() && ::write(p.master, s.data(), s.size()) < 0) return;
      ++step;
    }
  };
  advance();
  bool killed = false;
  while (true) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fd{p.master, POLLIN, 0};
    int n = ::poll(&fd, 1, left);
    if (n < 0) continue;
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = ::read(p.master, buf, sizeof buf);
    if (got <= 0) break;  // EIO: every slave descriptor closed
    r.output.append(buf, static_cast<size_t>(got));
    advance();
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  if (killed) r.status = -2;
  r.stepsDone = step == steps.size();
  ::close(p.master);
  return r;
}

}  // namespace

PtyResult RunOnPty(const PtyOptions& o) {
  std::optional<TempDir> ownHome;
  std::string home = o.home;
  if (home.empty()) {
    ownHome.emplace();
    home = ownHome->path();
  }
  std::vector<std::string> envStrings = ChildEnvironment(home, o.env, {{"TERM", "xterm"}});
  std::vector<char*> envp = CStrings(envStrings);
  std::string program = o.program.empty() ? CorbelixBinary() : o.program;
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv = CStrings(argvStrings);
  std::string cwd = o.cwd.empty() ? home : o.cwd;

  Pty p = openPty();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    attach(p, o.stdinNull);
    if (::chdir(cwd.c_str()) != 0) ::_exit(121);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return drive(p, pid, o.steps, o.timeoutSeconds);
}

PtyResult RunFunctionOnPty(const std::function<int()>& fn, const std::vector<PtyStep>& steps, int timeoutSeconds) {
  std::fflush(nullptr);
  Pty p = openPty();
  pid_t pid = ForkWhenQuiet();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    attach(p, false);
    int rc = fn();
    std::fflush(nullptr);
    ::_exit(rc);
  }
  return drive(p, pid, steps, timeoutSeconds);
}

}  // namespace testsupport
