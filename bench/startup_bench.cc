// Start-up: the program's "--help" and "version" next to a trivial C++
// program, each run as a child process, the way a user's shell runs it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// An empty home, so that no settings of the user's are read.
const std::vector<std::string>& childEnvironment() {
  static const std::vector<std::string> env = [] {
    char tmpl[] = "/tmp/corbelix-startup-XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::vector<std::string> e;
    for (char** p = environ; *p; ++p) {
      std::string kv = *p;
      if (kv.rfind("HOME=", 0) != 0) e.push_back(kv);
    }
    e.push_back("HOME=" + home);
    return e;
  }();
  return env;
}

// What the children used, summed over the runs.
struct Usage {
  double cpu = 0;     // seconds, user and system
  double faults = 0;  // minor page faults
};

// Runs the program once; adds what the child used to `used`.
bool runOnce(const std::vector<std::string>& argv, Usage& used) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& kv : childEnvironment()) env.push_back(const_cast<char*>(kv.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  used.cpu += ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  used.faults += ru.ru_minflt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run(benchmark::State& state, const std::vector<std::string>& argv) {
  Usage used;
  for (auto _ : state) {
    if (!runOnce(argv, used)) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  // The child's own CPU time, steadier than wall time on a busy machine, and
  // its page faults, which make most of a start-up's cost in a virtual machine.
  const double runs = static_cast<double>(state.iterations());
  state.counters["child_cpu_ms"] = benchmark::Counter(used.cpu * 1e3 / runs);
  state.counters["child_faults"] = benchmark::Counter(used.faults / runs);
}

void BM_TrivialProgram(benchmark::State& state) { run(state, {CORBELIX_TRIVIAL}); }
void BM_Help(benchmark::State& state) { run(state, {CORBELIX_PROGRAM, "--help"}); }
void BM_Version(benchmark::State& state) { run(state, {CORBELIX_PROGRAM, "version"}); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The trivial program, "--help" and "version" in turn, so that the load of
// a busy machine falls on each alike: the median wall time of each, the
// ratios of the medians to the trivial program's, and the children's page
// faults.
void BM_Interleaved(benchmark::State& state) {
  const std::vector<std::string> programs[] = {{CORBELIX_TRIVIAL}, {CORBELIX_PROGRAM, "--help"}, {CORBELIX_PROGRAM, "version"}};
  std::vector<double> wall[3];
  Usage used[3];
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (!runOnce(programs[i], used[i])) {
        state.SkipWithError(("failed: " + programs[i][0]).c_str());
        return;
      }
      wall[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double runs = static_cast<double>(state.iterations());
  const double trivial = median(wall[0]);
  state.counters["trivial_ms"] = trivial;
  state.counters["help_ms"] = median(wall[1]);
  state.counters["version_ms"] = median(wall[2]);
  state.counters["help_ratio"] = trivial > 0 ? median(wall[1]) / trivial : 0;
  state.counters["version_ratio"] = trivial > 0 ? median(wall[2]) / trivial : 0;
  state.counters["trivial_faults"] = used[0].faults / runs;
  state.counters["help_faults"] = used[1].faults / runs;
  state.counters["version_faults"] = used[2].faults / runs;
}

// Wall time of the parent is what counts: the child runs outside its CPU time.
BENCHMARK(BM_TrivialProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

}  // namespace
