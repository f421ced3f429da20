/*
 * Runs a program to its end with a controlled environment, feeding its input and collecting its
 * output, status and peak memory. Run builds the environment with ChildEnvironment, turns texts
 * into exec arrays with CStrings, spawns the child in a new session and serves its three pipes
 * from one poll loop until both outputs close or time runs out. Temporary folders, free ports and
 * file listings for tests are here as well.
 */
#include "build_paths.h"
#include "cli_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

std::string CorbelixBinary() {
  // The variable wins over the built-in path whenever it is set, even to an empty text.
  if (const char* p = std::getenv("CORBELIX_TEST_BINARY")) return p;
  return CORBELIX_BINARY_PATH;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corbelix-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a closing
  // null.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content, int mode) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner block closes the stream, so the content is written out before the mode is set. The
    // separate chmod gives the exact mode, whatever the umask.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
  }
  ::chmod(p.c_str(), mode);
  return p.string();
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream f(std::filesystem::path(path_) / relative, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

RunResult Run(const RunOptions& o) {
  // Lives until Run returns; what the child wrote to such a home is gone afterwards.
  std::optional<TempDir> ownHome;
  std::string home = o.home;
  if (home.empty()) {
    ownHome.emplace();
    home = ownHome->path();
  }
  std::vector<std::string> envStrings = ChildEnvironment(home, o.env);
  // The pointers lead into envStrings, which must stay unchanged until the spawn. The same holds
  // for argvStrings and argv.
  std::vector<char*> envp = CStrings(envStrings);

  std::string program = o.program.empty() ? CorbelixBinary() : o.program;
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv = CStrings(argvStrings);

  int inPipe[2], outPipe[2], errPipe[2];
  // Without close-on-exec the child would inherit the write end of its own input and would not see
  // end of file there.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdinNull)
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::string cwd = o.cwd.empty() ? home : o.cwd;
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session has no controlling terminal, and its process group bears the child's pid, which
  // the kill at the deadline relies on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent gives up the child's ends; holding the output ones would keep the loop below from
  // seeing end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("spawn failed: " + std::string(strerror(rc)));
  }
  // Writing to a child that has closed its input must fail with an error and not end the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (o.stdinText.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  } else {
    // A blocking write of a long text could wait on a full pipe while the child waits for its own
    // output to be read, and neither would move.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  }
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (inPipe[1] >= 0) fds.push_back({inPipe[1], POLLOUT, 0});
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()).count());
    // The time is cut to whole milliseconds, so 0.4 ms left counts as none. The kill reaches the
    // child's group; a child still running then reports 128 + 9 = 137, and the output read so far
    // is kept.
    if (left <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    // An interrupted poll is tried again with the remaining time worked out anew.
    if (poll(fds.data(), fds.size(), left) < 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inPipe[1]) {
        ssize_t n = write(inPipe[1], o.stdinText.data() + written, o.stdinText.size() - written);
        if (n > 0) written += n;
        // Closing after the last byte gives the child end of file. A failed write ends the feeding
        // too, but output is still read.
        if (n < 0 || written == o.stdinText.size()) {
          close(inPipe[1]);
          inPipe[1] = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      // A hangup without data also arrives here, as a read of 0 bytes.
      if (n <= 0) {
        if (p.fd == outPipe[0]) outOpen = false;
        else errOpen = false;
      } else {
        (p.fd == outPipe[0] ? result.out : result.err).append(buf, n);
      }
    }
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int st = 0;
  rusage usage{};
  // wait4 reaps the child and returns the usage of that child alone; Linux counts ru_maxrss in
  // KiB.
  wait4(pid, &st, 0, &usage);
  result.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(st)) result.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) result.status = 128 + (result.signal = WTERMSIG(st));
  return result;
}

RunResult RunCorbelix(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env) {
  RunOptions o;
  o.args = args;
  o.env = env;
  return Run(o);
}

std::vector<std::string> ChildEnvironment(const std::string& home, const EnvOverrides& overrides,
                                          const std::map<std::string, std::string>& base) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home;
  env["LANG"] = "C.UTF-8";
  // Tools with their own AWS credential chain never probe instance metadata.
  env["AWS_EC2_METADATA_DISABLED"] = "true";
  if (const char* ca = std::getenv("AWS_CA_BUNDLE")) env["AWS_CA_BUNDLE"] = ca;
  // A sanitizer run's settings reach the program under test too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  // Later layers win: base replaces the defaults, and overrides replace or remove either, PATH and
  // HOME included. The map leaves one entry per name, in name order.
  for (const auto& [k, v] : base) env[k] = v;
  for (const auto& [k, v] : overrides) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  // The pointers hold as long as the vector and its strings are neither changed nor destroyed.
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is closed
  // before returning, so nothing reserves the port for the caller.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error on the way ends the walk with
  // what was found so far. A link to a folder is left out, as is_directory follows it.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (!it->is_directory(ec)) out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace testsupport
