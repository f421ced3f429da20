/*
 * Starts a child in its own process group, collects its output on two reader threads, and lets a
 * test poll for text, for quiet or for the end. The readers append under mu_, and the waiting
 * methods take that lock briefly between sleeps. How the child ended goes through reaped(), which
 * keeps the status for later calls. The /proc helpers judge whether a process sleeps, runs or has
 * children, and HttpRequest makes one plain exchange with a local server.
 */
#include "background_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli_runner.h"

namespace testsupport {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args,
                                     const std::map<std::string, std::optional<std::string>>& env,
                                     const std::string& cwd, const std::string& home, const std::string& program) {
  int out[2], err[2];
  // Close-on-exec keeps these ends out of programs started elsewhere, which would otherwise hold
  // the pipes open and delay end of file. The copies dup2 makes at 1 and 2 do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv = {program.empty() ? CorbelixBinary() : program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(home, env);
  // Nothing is allocated in the child: another thread may have held the
  // allocator's lock at the fork.
  std::vector<char*> a = CStrings(argv), e = CStrings(envp);
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own lets the destructor's kill(-pid_) reach grandchildren without touching
    // the test process.
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // A failed chdir or execve shows up as exit status 127. _exit skips the exit handlers and
    // stream buffers copied from the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  // While the parent held a write end, its readers would not see end of file.
  close(out[1]);
  close(err[1]);
  auto reader = [this](int fd, std::string* into, bool isOut) {
    char buf[4096];
    ssize_t n;
    // The read blocks outside the lock, so Out() and Err() stay usable. The loop ends when the
    // last holder of the write end closes it, which may be a grandchild.
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard<std::mutex> g(mu_);
      into->append(buf, n);
    }
    close(fd);
    if (isOut) {
      std::lock_guard<std::mutex> g(mu_);
      // Set after the last append, so WaitOutClosed returns the complete output.
      outClosed_ = true;
    }
  };
  outReader_ = std::thread(reader, out[0], &out_, true);
  errReader_ = std::thread(reader, err[0], &err_, false);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && exitStatus_) {
    kill(-pid_, SIGKILL);  // what the child left running in its group
  } else if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    // The child may not have reached setpgid yet, and then no group bears its number; the direct
    // kill covers that moment.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The kills come first because a living process with the pipes open would keep the readers, and
  // so these joins, waiting.
  outReader_.join();
  errReader_.join();
}

std::string BackgroundProcess::Out() {
  std::lock_guard<std::mutex> g(mu_);
  return out_;
}

std::string BackgroundProcess::Err() {
  std::lock_guard<std::mutex> g(mu_);
  return err_;
}

std::optional<std::string> BackgroundProcess::WaitOut(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The clock is checked before the text, so a zero timeout gives nullopt even when the text is
  // already there.
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (out_.find(text) != std::string::npos) return out_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<std::string> BackgroundProcess::WaitOutClosed(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (outClosed_) return out_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

bool BackgroundProcess::reaped() {
  // waitpid yields a child's status just once, so later calls must answer from the stored one. A
  // child ended by signal 9 is stored as 128 + 9 = 137.
  if (exitStatus_) return true;
  int status;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exitStatus_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

bool BackgroundProcess::Running() { return !reaped(); }

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The main thread sleeps in futex and no thread has a child.
bool quietNow(pid_t pid) {
  std::string task = "/proc/" + std::to_string(pid) + "/task/";
  std::string stat = slurp(task + std::to_string(pid) + "/stat");
  // In "42 (app) S 1" the state letter stands two characters after the last ')'. S is an
  // interruptible sleep.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
  // A thread that is not blocked has the word "running" here instead of a number; the failed read
  // then leaves a value that is not SYS_futex.
  long call = -1;
  std::istringstream(slurp(task + std::to_string(pid) + "/syscall")) >> call;
  if (call != SYS_futex) return false;
  DIR* d = ::opendir(task.c_str());
  if (!d) return false;
  // Each thread's children file lists just the children that thread made, so every task folder has
  // to be read.
  bool childless = true;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.' && !slurp(task + e->d_name + "/children").empty()) childless = false;
  ::closedir(d);
  return childless;
}

// The state and process group of /proc/<pid>/stat ("pid (name) state ppid
// pgrp ...", where the name may hold anything but ends at the last ')').
bool statOf(const std::string& pid, char& state, long& group) {
  std::string stat = slurp("/proc/" + pid + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  long ppid = 0;
  // True only when all three fields could be read.
  return static_cast<bool>(std::istringstream(stat.substr(close + 1)) >> state >> ppid >> group);
}

// Z is a zombie waiting to be reaped, X a dead process.
bool running(char state) { return state != 'Z' && state != 'X'; }

}  // namespace

bool ProcessRuns(pid_t pid) {
  char state = 0;
  long group = 0;
  return statOf(std::to_string(pid), state, group) && running(state);
}

bool GroupRuns(pid_t group) {
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char state = 0;
    long g = 0;
    // A process that ended since readdir leaves an empty stat text, so statOf fails and it is
    // passed over.
    if (statOf(e->d_name, state, g) && g == group && running(state)) found = true;
  }
  ::closedir(d);
  return found;
}

bool BackgroundProcess::WaitQuiet(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  int looks = 0;
  while (std::chrono::steady_clock::now() < end && !reaped()) {
    // One busy look starts the count again. Four quiet looks lie 30 ms apart, so the child has to
    // appear quiet over at least 90 ms; a brief wait on a lock does not pass.
    looks = quietNow(pid_) ? looks + 1 : 0;
    if (looks >= 4) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

std::optional<int> BackgroundProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!reaped()) {
    // The child is checked before the clock, so even a zero timeout reports one that has already
    // ended.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitStatus_;
}

HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers, const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // A method Beast has no verb for is sent with the caller's own spelling.
  if (req.method() == http::verb::unknown) req.method_string(method);
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Needs the body in place, since it derives Content-Length from it.
  req.prepare_payload();
  req.keep_alive(false);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The parser's default limit would turn a large reply into an error.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD reply may announce a Content-Length but brings no body; without this the read would
  // wait for those bytes.
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  HttpReply reply;
  reply.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Of a header that comes more than once, the last value stays.
    reply.headers[name] = std::string(f.value());
  }
  reply.body = res.body();
  return reply;
}

}  // namespace testsupport
