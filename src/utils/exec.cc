#include "utils/exec.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "fatal/fatal.h"
#include "platform/format.h"

extern char** environ;

namespace utils {

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGQUIT: return "quit";
    default: return platform::Sprintf("signal %d", sig);
  }
}

bool isExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void writeAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the child closed its input
    }
    off += static_cast<size_t>(n);
  }
}

// The controlling terminal is lent to one child at a time, for as long as
// it runs; the others run in the background as a shell's other jobs do.
std::mutex terminalMutex;
int terminalFd = -2;  // -2: not opened yet, -1: the program has none
bool terminalLent = false;

// The program's controlling terminal, opened once (with no terminal, -1).
int terminal() {
  if (terminalFd == -2) terminalFd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  return terminalFd;
}

// The terminal to lend the child about to start: this program's process
// group is the terminal's foreground (not a program started in the
// background of a shell, nor one without a terminal), and no other child
// holds it. -1: none.
int lendTerminal() {
  std::lock_guard<std::mutex> lock(terminalMutex);
  if (terminalLent) return -1;
  int fd = terminal();
  if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp()) return -1;
  terminalLent = true;
  return fd;
}

void releaseTerminal() {
  std::lock_guard<std::mutex> lock(terminalMutex);
  terminalLent = false;
}

// Hands the terminal from one group to another, unless the terminal's
// foreground is no longer the group it was given to (the user's shell moved
// this program to the background meanwhile: it is the shell's then). A
// process outside the foreground group that sets it is stopped by SIGTTOU
// unless it blocks the signal, so this thread blocks it meanwhile.
void moveTerminal(int fd, pid_t from, pid_t to) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  if (::tcgetpgrp(fd) == from) ::tcsetpgrp(fd, to);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The child was stopped (Ctrl-Z at the terminal it holds, or a read of the
// terminal while this program ran in the background): this program's group
// stops with it, as the shell's one job it is to the user, and when the
// shell goes on with it the child goes on too, holding the terminal again
// when this program has it in the foreground. A group that no shell
// controls (an orphaned group) is not stopped by SIGTSTP, and the child
// goes on at once.
void stopWithChild(pid_t child, int& lent) {
  siginfo_t consumed{};
  while (::waitid(P_PID, static_cast<id_t>(child), &consumed, WSTOPPED | WNOHANG) < 0 && errno == EINTR) {
  }
  if (lent >= 0) moveTerminal(lent, child, ::getpgrp());
  ::kill(0, SIGTSTP);
  if (lent < 0) lent = lendTerminal();
  if (lent >= 0) moveTerminal(lent, ::getpgrp(), child);
  ::kill(-child, SIGCONT);
}

// Output copies run while a child holds the terminal, when this program is
// in the background of it: a terminal set to stop background writers
// (tostop) must not stop the program for writing the child's own output.
void writeInBackground() {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
}

}  // namespace

ChildOutput ChildOutput::Capture(std::string* text) {
  static std::mutex appendMutex;
  return To([text](std::string_view s) {
    std::lock_guard<std::mutex> lock(appendMutex);
    text->append(s);
  });
}

struct Cmd::State {
  pid_t pid = -1;
  bool started = false;
  bool waited = false;
  int exitCode = -1;
  int terminal = -1;  // the terminal it holds, or -1
  std::vector<std::thread> copiers;
};

Cmd::Cmd() : state_(std::make_unique<State>()) {}
Cmd::Cmd(std::string path, std::vector<std::string> args)
    : Path(std::move(path)), Args(std::move(args)), state_(std::make_unique<State>()) {}
Cmd::Cmd(Cmd&&) noexcept = default;
Cmd& Cmd::operator=(Cmd&&) noexcept = default;

Cmd::~Cmd() {
  if (state_ && state_->started && !state_->waited) (void)Wait();
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> MergeEnv(const std::vector<std::string>& base, const std::vector<std::string>& overrides) {
  std::vector<std::string> all = base;
  all.insert(all.end(), overrides.begin(), overrides.end());
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  for (const auto& kv : all) {
    std::string name = kv.substr(0, kv.find('='));
    auto it = index.find(name);
    if (it != index.end()) {
      out[it->second] = kv;
    } else {
      index[name] = out.size();
      out.push_back(kv);
    }
  }
  return out;
}

std::vector<std::string> WithoutEnv(std::vector<std::string> env, const std::string& name) {
  std::erase_if(env, [&](const std::string& kv) { return kv.size() > name.size() && kv[name.size()] == '=' &&
                                                          kv.compare(0, name.size(), name) == 0; });
  return env;
}

platform::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutable(name)) return name;
    return platform::Error{platform::Sprintf("exec: %q: %s", name, std::strerror(ENOENT)), "ENOENT"};
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutable(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return platform::Error{platform::Sprintf("exec: %q: executable file not found in $PATH", name), "ENOENT"};
}

platform::Status Cmd::Start() {
  State& s = *state_;
  if (s.started) return platform::Status::Fail("exec: already started");
  auto resolved = LookPath(Path);
  if (!resolved.ok()) return resolved.error();
  if (!Dir.empty()) {
    struct stat st;
    int e = ::stat(Dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e != 0) return platform::Status::Fail(platform::Sprintf("chdir %s: %s", Dir, std::strerror(e)));
  }

  std::vector<std::string> env = Env ? MergeEnv({}, *Env) : Environ();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = Args.empty() ? std::vector<std::string>{Path} : Args;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::vector<int> closeAfter;
  int inWrite = -1;
  struct Pipe {
    int read;
    const ChildOutput* out;
  };
  std::vector<Pipe> outPipes;
  bool failed = false;
  int failErrno = 0;
  // Taken in the child, in its own group already and with every signal
  // blocked, so that it never meets the terminal before it holds it.
  const int lend = lendTerminal();
  if (lend >= 0) posix_spawn_file_actions_addtcsetpgrp_np(&fa, lend);

  switch (Stdin.kind) {
    case ChildInput::Kind::Null: posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0); break;
    case ChildInput::Kind::Inherit: break;
    case ChildInput::Kind::Fd: posix_spawn_file_actions_adddup2(&fa, Stdin.fd, 0); break;
    case ChildInput::Kind::Text: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) {
        failed = true;
        failErrno = errno;
        break;
      }
      posix_spawn_file_actions_adddup2(&fa, p[0], 0);
      closeAfter.push_back(p[0]);
      inWrite = p[1];
      break;
    }
  }
  // Both streams into one sink share one pipe, so their order is kept.
  int sharedWrite = -1;
  for (int fd : {1, 2}) {
    const utils::ChildOutput& o = fd == 1 ? Stdout : Stderr;
    switch (o.kind) {
      case ChildOutput::Kind::Null: posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0); break;
      case ChildOutput::Kind::Inherit: break;
      case ChildOutput::Kind::Fd: posix_spawn_file_actions_adddup2(&fa, o.fd, fd); break;
      case ChildOutput::Kind::Sink: {
        if (fd == 2 && combinedSink_ && sharedWrite >= 0) {
          posix_spawn_file_actions_adddup2(&fa, sharedWrite, 2);
          break;
        }
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
          failed = true;
          failErrno = errno;
          break;
        }
        posix_spawn_file_actions_adddup2(&fa, p[1], fd);
        closeAfter.push_back(p[1]);
        outPipes.push_back({p[0], &o});
        if (fd == 1) sharedWrite = p[1];
        break;
      }
    }
  }
  if (!Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, Dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def, mask;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  fatal::ChildStart starting;
  int rc = failed ? failErrno : posix_spawn(&s.pid, resolved->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  for (int fd : closeAfter) ::close(fd);
  if (rc != 0) {
    if (lend >= 0) releaseTerminal();
    if (inWrite >= 0) ::close(inWrite);
    for (auto& p : outPipes) ::close(p.read);
    return platform::Status::Fail(platform::Sprintf("fork/exec %s: %s", *resolved, std::strerror(rc)));
  }
  s.started = true;
  s.terminal = lend;
  fatal::AddChild(s.pid, true);
  if (inWrite >= 0) {
    std::string text = Stdin.text;
    s.copiers.emplace_back([inWrite, text] {
      writeAll(inWrite, text);
      ::close(inWrite);
    });
  }
  for (auto& p : outPipes) {
    auto sink = p.out->sink;
    int fd = p.read;
    s.copiers.emplace_back([fd, sink] {
      writeInBackground();
      char buf[65536];
      while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buf, static_cast<size_t>(n)));
      }
      ::close(fd);
    });
  }
  return {};
}

platform::Status Cmd::Wait() {
  State& s = *state_;
  if (!s.started) return platform::Status::Fail("exec: not started");
  if (s.waited) return platform::Status::Fail("exec: Wait was already called");
  // Seen ended but not yet reaped, so that its process ID cannot be taken
  // by another process while an interrupt may still signal it.
  siginfo_t info{};
  while (true) {
    if (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WSTOPPED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_code != CLD_STOPPED) break;
    stopWithChild(s.pid, s.terminal);
  }
  if (s.terminal >= 0) {
    moveTerminal(s.terminal, s.pid, ::getpgrp());
    releaseTerminal();
    s.terminal = -1;
    // Typed at the terminal, the interrupt reached the child's group only;
    // it ends this program as it would have had this program held it.
    // fatal::Interrupt does not return, so the run is the interrupt's to end
    // before the child is seen to have ended.
    const bool byKey = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    if (byKey && info.si_status == SIGINT) fatal::Interrupt(SIGINT);
    if (byKey && info.si_status == SIGQUIT) ::raise(SIGQUIT);
  }
  fatal::ChildEnded(s.pid);
  int st = 0;
  while (::waitpid(s.pid, &st, 0) < 0) {
    if (errno != EINTR) {
      s.waited = true;
      return platform::Status::Fail(platform::Sprintf("wait: %s", std::strerror(errno)));
    }
  }
  for (auto& t : s.copiers) t.join();
  s.copiers.clear();
  s.waited = true;
  if (WIFEXITED(st)) {
    s.exitCode = WEXITSTATUS(st);
    if (s.exitCode != 0) return platform::Status::Fail(platform::Sprintf("exit status %d", s.exitCode), "exit");
    return {};
  }
  if (WIFSIGNALED(st)) return platform::Status::Fail("signal: " + signalName(WTERMSIG(st)), "signal");
  return platform::Status::Fail("unknown wait status", "exit");
}

platform::Status Cmd::Run() {
  platform::Status st = Start();
  if (!st.ok()) return st;
  return Wait();
}

platform::Result<std::string> Cmd::Output() {
  std::string out;
  Stdout = ChildOutput::Capture(&out);
  platform::Status st = Run();
  if (!st.ok()) return st.error();
  return out;
}

platform::Result<std::string> Cmd::CombinedOutput() {
  std::string out;
  Stdout = ChildOutput::Capture(&out);
  Stderr = Stdout;
  combinedSink_ = true;
  platform::Status st = Run();
  combinedSink_ = false;
  if (!st.ok()) return st.error();
  return out;
}

pid_t Cmd::Pid() const { return state_->pid; }
int Cmd::ExitCode() const { return state_->exitCode; }

platform::Status Cmd::Signal(int sig) {
  if (!state_->started || state_->waited) return platform::Status::Fail("os: process already finished");
  if (::kill(-state_->pid, sig) != 0) return platform::Status::Fail(std::strerror(errno));
  return {};
}

std::string Cmd::String() const {
  std::string s = Path;
  for (size_t i = 1; i < Args.size(); ++i) s += " " + Args[i];
  return s;
}

Cmd ExecWrapperImpl::Command(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return Cmd(name, std::move(argv));
}

namespace {
ExecWrapperImpl defaultExecWrapper;
}
ExecWrapper* execWrapper = &defaultExecWrapper;

}  // namespace utils
