#include "moto_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "peers.h"

namespace testsupport {

namespace {

// True once the server answers an HTTP request on the port.
bool answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char req[] = "GET /moto-api/data.json HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, req, sizeof req - 1) == static_cast<ssize_t>(sizeof req - 1)) {
      // Moto's own answer, not that of another test's server that took the
      // port first (moto then fails to bind it and ends).
      char buf[16] = {0};
      ok = read(fd, buf, sizeof buf - 1) >= 12 && std::strncmp(buf, "HTTP/1.", 7) == 0 &&
           std::strncmp(buf + 8, " 200", 4) == 0;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

MotoServer::MotoServer(std::optional<int> initialNoAuthActions, std::string program) {
  if (program.empty()) program = MotoServerProgram();
  // A free port may be taken by another test's server before moto binds it:
  // moto then ends, and starts again on another.
  for (int attempt = 1;; ++attempt) {
    if (start(program, initialNoAuthActions)) return;
    if (attempt == 5) throw std::runtime_error("moto_server exited before it was ready");
  }
}

bool MotoServer::start(const std::string& program, std::optional<int> initialNoAuthActions) {
  port_ = FreePort();
  std::vector<std::string> envStrings;
  const char* path = std::getenv("PATH");
  envStrings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  if (const char* home = std::getenv("HOME")) envStrings.push_back(std::string("HOME=") + home);
  envStrings.push_back("LANG=C.UTF-8");
  envStrings.push_back("AWS_EC2_METADATA_DISABLED=true");
  if (initialNoAuthActions) envStrings.push_back("INITIAL_NO_AUTH_ACTION_COUNT=" + std::to_string(*initialNoAuthActions));
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program, "-H", "127.0.0.1", "-p", std::to_string(port_)};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answers(port_)) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("moto_server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

MotoServer::~MotoServer() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  int st;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, &st, 0);
}

std::string MotoServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool MotoServer::Put(const std::string& path, const std::string& body, const std::string& contentType,
                     const std::vector<std::pair<std::string, std::string>>& headers) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::minutes(2));
  client.set_write_timeout(std::chrono::minutes(2));
  httplib::Headers h(headers.begin(), headers.end());
  httplib::Result r = client.Put(path, h, body, contentType);
  return r && r->status >= 200 && r->status < 300;
}

}  // namespace testsupport
