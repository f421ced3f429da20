// The development server next to a single-worker nginx on the same files:
// each round runs wrk against one, then the other (the order alternating),
// and reports both servers' requests/s and p99 latency, their ratio and the
// machine's load. Run with --benchmark_repetitions=N for the spread over
// rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "background_process.h"
#include "cli_runner.h"

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kSecret = "bench-secret";

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Both servers over one workspace holding a 2 KB and a 54 KB file.
struct Fixture {
  testsupport::TempDir dir;
  std::string ws;
  std::unique_ptr<testsupport::BackgroundProcess> devServer, nginx;
  int devPort = 0, nginxPort = 0;

  Fixture() {
    ws = dir.path() + "/ws";
    for (auto [name, size] : {std::pair{"small.txt", 2 * 1024}, std::pair{"large.txt", 54 * 1024}}) {
      std::string body;
      for (int i = 0; static_cast<int>(body.size()) < size; ++i) body += "line " + std::to_string(i) + "\n";
      body.resize(static_cast<size_t>(size));
      dir.Write(std::string("ws/") + name, body);
    }
    dir.Write("home/.keep", "");
    devServer = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"dev-server", "--workspace", ws, "--secret", kSecret, "--from-plugin"},
        std::map<std::string, std::optional<std::string>>{{"_CORBELIX_UPDATE_HOST", "http://127.0.0.1:9"}},
        dir.path(), dir.path() + "/home");
    auto out = devServer->WaitOutClosed(std::chrono::seconds(10));
    if (!out) throw std::runtime_error("dev-server did not start: " + devServer->Err());
    devPort = std::stoi(*out);

    nginxPort = freePort();
    dir.Write("nginx/nginx.conf", "user root;\nworker_processes 1;\ndaemon off;\npid nginx.pid;\n"
                                  "events { worker_connections 4096; }\n"
                                  "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                                  "  keepalive_requests 1000000;\n"
                                  "  server { listen 127.0.0.1:" +
                                      std::to_string(nginxPort) + ";\n    root " + ws + ";\n  }\n}\n");
    std::string prefix = dir.path() + "/nginx/";
    nginx = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log"},
        std::map<std::string, std::optional<std::string>>{}, prefix, dir.path() + "/home", kNginx);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(nginxPort)) {
      if (std::chrono::steady_clock::now() > until || !nginx->Running())
        throw std::runtime_error("nginx did not start: " + nginx->Err());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Load {
  double rps = 0, p99ms = 0;
};

double toMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  if (unit == "m") return v * 60000;
  return v;
}

// wrk -t2 -c200 for a few seconds against the URL.
Load runWrk(const std::string& url, bool auth) {
  std::string cmd = std::string(kWrk) + " -t2 -c200 -d5s --latency ";
  if (auth) cmd += "-H 'Authorization: " + std::string(kSecret) + "' ";
  cmd += url + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("wrk did not start");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("wrk failed: " + out);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    throw std::runtime_error("wrk saw errors: " + out);
  Load load;
  if (size_t at = out.find("Requests/sec:"); at != std::string::npos) load.rps = std::stod(out.substr(at + 13));
  if (size_t at = out.find(" 99%"); at != std::string::npos) {
    size_t used = 0;
    std::string rest = out.substr(at + 4);
    rest.erase(0, rest.find_first_not_of(' '));
    double v = std::stod(rest, &used);
    std::string unit = rest.substr(used, rest.find_first_of(" \n", used) - used);
    load.p99ms = toMs(v, unit);
  }
  if (load.rps <= 0) throw std::runtime_error("wrk output unread: " + out);
  return load;
}

double load1() {
  std::ifstream in("/proc/loadavg");
  double l = 0;
  in >> l;
  return l;
}

void BM_DevServerVsNginx(benchmark::State& state, const char* file) {
  Fixture* f = nullptr;
  try {
    f = &fixture();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::string dev = "http://127.0.0.1:" + std::to_string(f->devPort) + "/workspace/file/" + file;
  std::string ngx = "http://127.0.0.1:" + std::to_string(f->nginxPort) + "/" + file;
  static int round = 0;
  Load d, n;
  double load = 0;
  for (auto _ : state) {
    try {
      if (round++ % 2 == 0) {
        d = runWrk(dev, true);
        n = runWrk(ngx, false);
      } else {
        n = runWrk(ngx, false);
        d = runWrk(dev, true);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    load = load1();
  }
  state.counters["corbelix_rps"] = d.rps;
  state.counters["nginx_rps"] = n.rps;
  state.counters["ratio"] = d.rps / n.rps;
  state.counters["corbelix_p99_ms"] = d.p99ms;
  state.counters["nginx_p99_ms"] = n.p99ms;
  state.counters["load1"] = load;
}

}  // namespace

BENCHMARK_CAPTURE(BM_DevServerVsNginx, small_2KB, "small.txt")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DevServerVsNginx, large_54KB, "large.txt")->Iterations(1)->Unit(benchmark::kSecond);
