// The development server next to nginx on the same files, one nginx with
// a single worker and one with as many workers as the server has serving
// threads. Each round runs wrk against the three in turn (the order
// rotating between rounds), at 50, 200 and 1000 connections and for files
// of 2 KB, 54 KB, 1 MB and 20 MB, and reports each server's CPU time per
// request (from /proc/<pid>/stat before and after, nginx's workers
// included), the ratios of the server's CPU per request and p99 latency to
// the single worker's, its ratio of requests/s to the many workers', and the
// machine's load. Run with --benchmark_repetitions=N for the spread over
// rounds.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "devserver/server.h"
#include "proc_stat.h"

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

// As many as the development server's serving threads.
int servingThreads() { return static_cast<int>(devserver::ServingThreads()); }

// The CPU seconds of a process and of its children that still run (an
// nginx master and its workers).
double treeCpu(pid_t root) {
  double total = bench::ProcessCpuSeconds(root);
  DIR* d = ::opendir("/proc");
  if (!d) return total;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == root) continue;
    pid_t parent = 0;
    double cpu = bench::ProcessCpuSeconds(static_cast<pid_t>(pid), &parent);
    if (parent == root) total += cpu;
  }
  ::closedir(d);
  return total;
}

struct Nginx {
  std::unique_ptr<testsupport::BackgroundProcess> process;
  int port = 0;
};

// The files, by the name the benchmarks give them.
const std::vector<std::pair<const char*, int>> kFiles = {
    {"2KB.txt", 2 * 1024}, {"54KB.txt", 54 * 1024}, {"1MB.bin", 1024 * 1024}, {"20MB.bin", 20 * 1024 * 1024}};

// The servers over one workspace holding the files.
struct Fixture {
  testsupport::TempDir dir;
  std::string ws;
  std::unique_ptr<testsupport::BackgroundProcess> devServer;
  Nginx single, many;
  int devPort = 0;
  int threads = servingThreads();

  Fixture() {
    ws = dir.path() + "/ws";
    for (auto [name, size] : kFiles) {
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
    single = startNginx("nginx1", 1);
    many = startNginx("nginxN", threads);
    // The server keeps a file open, and a small one in memory, only once it
    // has gone unchanged for a while; a dashboard's files are read far more
    // often than they are written.
    std::this_thread::sleep_for(devserver::kSettled);
  }

  Nginx startNginx(const std::string& name, int workers) {
    Nginx n;
    n.port = freePort();
    dir.Write(name + "/nginx.conf", "user root;\nworker_processes " + std::to_string(workers) +
                                        ";\ndaemon off;\npid nginx.pid;\n"
                                        "events { worker_connections 4096; }\n"
                                        "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                                        "  keepalive_requests 1000000;\n"
                                        "  server { listen 127.0.0.1:" +
                                        std::to_string(n.port) + ";\n    root " + ws + ";\n  }\n}\n");
    std::string prefix = dir.path() + "/" + name + "/";
    n.process = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log"},
        std::map<std::string, std::optional<std::string>>{}, prefix, dir.path() + "/home", kNginx);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(n.port)) {
      if (std::chrono::steady_clock::now() > until || !n.process->Running())
        throw std::runtime_error("nginx did not start: " + n.process->Err());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return n;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Load {
  double rps = 0, p99ms = 0, requests = 0, cpu = 0;
};

double toMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  if (unit == "m") return v * 60000;
  return v;
}

// wrk -t2 for a few seconds against the URL with `conns` connections; the
// CPU is what `cpu` counts over the run.
Load runWrk(const std::string& url, bool auth, int conns, const std::function<double()>& cpu) {
  std::string cmd = std::string(kWrk) + " -t2 -c" + std::to_string(conns) + " -d4s --timeout 10s --latency ";
  if (auth) cmd += "-H 'Authorization: " + std::string(kSecret) + "' ";
  cmd += url + " 2>&1";
  const double before = cpu();
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("wrk did not start");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("wrk failed: " + out);
  Load load;
  load.cpu = cpu() - before;
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
    throw std::runtime_error("wrk saw errors: " + out);
  if (size_t at = out.find("Requests/sec:"); at != std::string::npos) load.rps = std::stod(out.substr(at + 13));
  if (size_t at = out.find(" requests in"); at != std::string::npos) {
    size_t from = out.rfind('\n', at);
    load.requests = std::stod(out.substr(from == std::string::npos ? 0 : from + 1, at));
  }
  if (size_t at = out.find(" 99%"); at != std::string::npos) {
    size_t used = 0;
    std::string rest = out.substr(at + 4);
    rest.erase(0, rest.find_first_not_of(' '));
    double v = std::stod(rest, &used);
    std::string unit = rest.substr(used, rest.find_first_of(" \n", used) - used);
    load.p99ms = toMs(v, unit);
  }
  if (load.rps <= 0 || load.requests <= 0) throw std::runtime_error("wrk output unread: " + out);
  return load;
}

// Microseconds of CPU per request.
double usPerRequest(const Load& l) { return l.cpu / l.requests * 1e6; }

void BM_DevServerVsNginx(benchmark::State& state, const char* file, int conns) {
  Fixture* f = nullptr;
  try {
    f = &fixture();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const pid_t devPid = f->devServer->Pid(), singlePid = f->single.process->Pid(), manyPid = f->many.process->Pid();
  struct Peer {
    std::string url;
    bool auth;
    std::function<double()> cpu;
    Load total;
  };
  std::vector<Peer> peers = {
      {"http://127.0.0.1:" + std::to_string(f->devPort) + "/workspace/file/" + file, true,
       [devPid] { return bench::ProcessCpuSeconds(devPid); }},
      {"http://127.0.0.1:" + std::to_string(f->single.port) + "/" + file, false,
       [singlePid] { return treeCpu(singlePid); }},
      {"http://127.0.0.1:" + std::to_string(f->many.port) + "/" + file, false, [manyPid] { return treeCpu(manyPid); }},
  };
  static int round = 0;
  double load = 0;
  for (auto _ : state) {
    try {
      const int first = round++ % 3;
      for (int i = 0; i < 3; ++i) {
        Peer& peer = peers[(first + i) % 3];
        Load l = runWrk(peer.url, peer.auth, conns, peer.cpu);
        peer.total.cpu += l.cpu;
        peer.total.requests += l.requests;
        peer.total.rps += l.rps;
        peer.total.p99ms = std::max(peer.total.p99ms, l.p99ms);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    load += bench::LoadAverage();
  }
  const double n = static_cast<double>(state.iterations());
  const Load &d = peers[0].total, &one = peers[1].total, &many = peers[2].total;
  state.counters["cpu_us"] = usPerRequest(d);
  state.counters["nginx1_cpu_us"] = usPerRequest(one);
  state.counters["nginxN_cpu_us"] = usPerRequest(many);
  state.counters["cpu_ratio"] = usPerRequest(d) / usPerRequest(one);
  state.counters["p99_ratio"] = d.p99ms / one.p99ms;
  state.counters["p99_ms"] = d.p99ms;
  state.counters["nginx1_p99_ms"] = one.p99ms;
  state.counters["rps"] = d.rps / n;
  state.counters["nginxN_rps"] = many.rps / n;
  state.counters["rps_ratio_N"] = d.rps / many.rps;
  state.counters["nginx_workers"] = f->threads;
  state.counters["load1"] = load / n;
}

// Every size at every concurrency.
const bool registered = [] {
  for (auto [name, size] : kFiles) {
    (void)size;
    for (int conns : {50, 200, 1000}) {
      std::string label = std::string("DevServerVsNginx/") + name + "/c" + std::to_string(conns);
      benchmark::RegisterBenchmark(label.c_str(), BM_DevServerVsNginx, name, conns)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  return true;
}();

}  // namespace
