// A template load in a fresh process: the generated 10 MB SAM template read,
// or loaded, by a child spawned for each iteration (template_cold_child).
// Throughput is the file's size over the parent's wall time per child
// (MBps) and over the child's own CPU time (cpu_MBps); the child's CPU time,
// page faults and peak resident size come from wait4.
//
// With CORBELIX_COLD_BASELINE naming another build of the child, every
// iteration also runs that one, in alternating order, and its figures are
// the baseline_* counters: a before/after pair in one interleaved run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sam_template.h"

extern char** environ;

namespace {

struct Fixture {
  std::string input;
  size_t bytes = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    char tmpl[] = "/tmp/corbelix-cold-XXXXXX";
    f.input = std::string(mkdtemp(tmpl)) + "/template.yaml";
    std::string t = testsupport::kSamTemplateHead;
    char id[16];
    for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) {
      std::snprintf(id, sizeof id, "%05d", i);
      t += testsupport::SamResourcePair(id);
    }
    std::ofstream(f.input) << t;
    f.bytes = t.size();
    return f;
  }();
  return f;
}

struct Usage {
  double wall = 0;    // seconds, seen by the parent
  double cpu = 0;     // seconds, the child's user and system time
  double faults = 0;  // the child's minor and major page faults
  double rssMiB = 0;  // the child's peak resident size, summed
  int runs = 0;
};

bool runChild(const std::string& program, const char* mode, Usage& used) {
  const Fixture& f = fixture();
  std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>(mode),
                             const_cast<char*>(f.input.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  used.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  used.cpu += ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  used.faults += static_cast<double>(ru.ru_minflt + ru.ru_majflt);
  used.rssMiB += static_cast<double>(ru.ru_maxrss) / 1024.0;
  used.runs++;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(benchmark::State& state, const std::string& prefix, const Usage& u) {
  const double runs = u.runs ? u.runs : 1;
  const double mb = static_cast<double>(fixture().bytes) / 1e6;
  state.counters[prefix + "MBps"] = benchmark::Counter(u.wall > 0 ? mb * runs / u.wall : 0);
  // On a busy machine the child's CPU time is the steadier measure.
  state.counters[prefix + "cpu_MBps"] = benchmark::Counter(u.cpu > 0 ? mb * runs / u.cpu : 0);
  state.counters[prefix + "cpu_ms"] = benchmark::Counter(u.cpu * 1e3 / runs);
  state.counters[prefix + "faults"] = benchmark::Counter(u.faults / runs);
  state.counters[prefix + "rss_MiB"] = benchmark::Counter(u.rssMiB / runs);
}

void run(benchmark::State& state, const char* mode) {
  fixture();
  const char* baseline = std::getenv("CORBELIX_COLD_BASELINE");
  Usage current, base;
  bool baseFirst = false;
  for (auto _ : state) {
    if (baseline && baseFirst && !runChild(baseline, mode, base)) {
      state.SkipWithError("the baseline child failed");
      return;
    }
    double before = current.wall;
    if (!runChild(TEMPLATE_COLD_CHILD, mode, current)) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(current.wall - before);
    if (baseline && !baseFirst && !runChild(baseline, mode, base)) {
      state.SkipWithError("the baseline child failed");
      return;
    }
    baseFirst = !baseFirst;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().bytes));
  report(state, "", current);
  if (baseline) report(state, "baseline_", base);
}

void BM_ColdStartOnly(benchmark::State& state) { run(state, "none"); }
void BM_ColdReadTemplate(benchmark::State& state) { run(state, "read"); }
void BM_ColdLoadTemplate(benchmark::State& state) { run(state, "load"); }
void BM_ColdMapTemplate(benchmark::State& state) { run(state, "mmap"); }

BENCHMARK(BM_ColdStartOnly)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColdReadTemplate)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColdLoadTemplate)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ColdMapTemplate)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
