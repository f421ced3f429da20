// A template load in a fresh process, as every deploy meets it: each
// iteration starts this program anew as a child, which loads a generated SAM
// template once and reports the load's time, its page faults and the
// process's peak memory. The sizes are those users have (200 KB, and 1 MB,
// the most CloudFormation takes from S3) and a 10 MB stress case. The file
// itself is in the page cache. BM_ColdLoadAgainstPeers loads the same file
// with yaml-cpp and with libyaml's document loader in children of their own,
// the three in turn, and reports the peers' CPU time over the template
// layer's, with the load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "proc_stat.h"
#include "sam_template.h"
#include "yaml/yaml.h"

extern char** environ;

// In libyaml_events.cc: libyaml's names clash with yamlcore's.
int64_t LibyamlLoadFile(const char* path);

namespace {

// A directive in front leaves the whole text to the full parser: the road a
// template takes when the fast event source declines it.
const char* const kParserRoad = "%YAML 1.1\n---\n";

struct Files {
  std::string dir, plain, aliased, plainParser, aliasedParser;
  size_t bytes = 0;  // of the plain one
};

std::string write(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

Files makeFiles(size_t size) {
  Files f;
  char tmpl[] = "/tmp/corbelix-cold-XXXXXX";
  const std::string dir = f.dir = mkdtemp(tmpl);
  std::string body;
  for (int i = 0; body.size() + std::strlen(testsupport::kSamTemplateHead) < size; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%05d", i);
    body += testsupport::SamResourcePair(id);
  }
  const std::string plain = testsupport::kSamTemplateHead + body;
  const std::string aliased = testsupport::kSamTemplateAliasedHead + body;
  f.plain = write(dir, "plain.yaml", plain);
  f.aliased = write(dir, "aliased.yaml", aliased);
  f.plainParser = write(dir, "plain-parser.yaml", kParserRoad + plain);
  f.aliasedParser = write(dir, "aliased-parser.yaml", kParserRoad + aliased);
  f.bytes = plain.size();
  return f;
}

constexpr size_t kSizes[] = {200 * 1000, 1000 * 1000, 10 * 1024 * 1024};

std::map<size_t, Files>& allFiles() {
  static std::map<size_t, Files> all;
  return all;
}

// Made on first use, so that a filtered run writes only the sizes it loads.
const Files& files(size_t size) {
  auto [it, fresh] = allFiles().try_emplace(size);
  if (fresh) it->second = makeFiles(size);
  return it->second;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct usage {
  long faults;
  double cpu;  // user and system seconds
};

usage used() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {ru.ru_minflt, seconds(ru.ru_utime) + seconds(ru.ru_stime)};
}

// The process's peak resident size in KiB. Not ru_maxrss: a child started
// by posix_spawn shares its parent's memory until its exec, and the kernel
// keeps that memory's peak as the child's own.
long peakKiB() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

// The child: loads the file once with the template layer, or with the peer
// named by `loader` ("yaml-cpp", "libyaml"), and prints its seconds, CPU
// seconds and page faults, the peak and starting resident sizes and the
// heap in use after the load, in KiB.
int child(const std::string& loader, const char* path) {
  // The measuring calls run once first, and the page size is asked before
  // the size is read: the first run of their code maps a stretch of the C
  // library, which is the measurement's, not the load's.
  (void)used();
  (void)now();
  const long pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  long rssStart = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) == 2) rssStart = resident * pageKiB;
    std::fclose(f);
  }
  const usage before = used();
  const double start = now();
  // Each document is left to the process's end, as the program leaves it.
  bool ok = true;
  if (loader == "yaml-cpp") {
    auto* doc = new YAML::Node(YAML::LoadFile(path));
    ok = doc->IsDefined();
  } else if (loader == "libyaml") {
    ok = LibyamlLoadFile(path) > 0;
  } else {
    auto* doc = new platform::Result<yaml::Document>(yaml::LoadTemplate(path));
    if (!doc->ok()) {
      std::fprintf(stderr, "%s\n", doc->error().message.c_str());
      ok = false;
    }
  }
  const double took = now() - start;
  const usage after = used();
  if (!ok) return 1;
  const struct mallinfo2 mi = mallinfo2();
  std::printf("%.9f %.6f %ld %ld %ld %ld\n", took, after.cpu - before.cpu, after.faults - before.faults, peakKiB(),
              rssStart, static_cast<long>((mi.uordblks + mi.hblkhd) / 1024));
  std::fflush(stdout);
  _exit(0);
}

struct Report {
  double seconds, cpu;
  long faults, peakKiB, startKiB, liveKiB;
};

bool runChild(const std::string& path, Report& r, const char* loader = "corbelix") {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string self = "/proc/self/exe";
  std::vector<char*> args = {const_cast<char*>("template_cold_bench"), const_cast<char*>("--child"),
                             const_cast<char*>(loader), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(out.c_str(), "%lf %lf %ld %ld %ld %ld", &r.seconds, &r.cpu, &r.faults, &r.peakKiB, &r.startKiB,
                     &r.liveKiB) == 6;
}

void cold(benchmark::State& state, const std::string Files::*which) {
  const Files& f = files(static_cast<size_t>(state.range(0)));
  const std::string& path = f.*which;
  double faults = 0, cpu = 0, peak = 0, growth = 0, live = 0;
  for (auto _ : state) {
    Report r{};
    if (!runChild(path, r)) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    faults += static_cast<double>(r.faults);
    cpu += r.cpu;
    peak = std::max(peak, static_cast<double>(r.peakKiB) / 1024);
    growth = std::max(growth, static_cast<double>(r.peakKiB - r.startKiB) * 1024 / static_cast<double>(f.bytes));
    live = std::max(live, static_cast<double>(r.liveKiB) / 1024);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.counters["peak_MiB"] = peak;
  state.counters["peak_x_input"] = growth;  // the load's own growth over the input's size
  state.counters["heap_MiB"] = live;        // in use once loaded: the document
}

void BM_ColdLoadTemplate(benchmark::State& state) { cold(state, &Files::plain); }
void BM_ColdLoadTemplateAliased(benchmark::State& state) { cold(state, &Files::aliased); }
void BM_ColdLoadTemplateParserRoad(benchmark::State& state) { cold(state, &Files::plainParser); }
void BM_ColdLoadTemplateAliasedParserRoad(benchmark::State& state) { cold(state, &Files::aliasedParser); }

void sizes(benchmark::internal::Benchmark* b) {
  for (size_t size : kSizes) b->Arg(static_cast<int64_t>(size));
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(BM_ColdLoadTemplate)->Apply(sizes);
BENCHMARK(BM_ColdLoadTemplateAliased)->Apply(sizes);
BENCHMARK(BM_ColdLoadTemplateParserRoad)->Apply(sizes);
BENCHMARK(BM_ColdLoadTemplateAliasedParserRoad)->Apply(sizes);

// The three loaders over one file, their order turning each iteration, so
// that the machine's load falls on all alike.
void BM_ColdLoadAgainstPeers(benchmark::State& state) {
  const Files& f = files(static_cast<size_t>(state.range(0)));
  const char* const loaders[] = {"corbelix", "yaml-cpp", "libyaml"};
  double cpu[3] = {}, peak[3] = {}, load = 0;
  int turn = 0;
  for (auto _ : state) {
    load += bench::LoadAverage();
    double took = 0;
    for (int i = 0; i < 3; ++i) {
      const int which = (turn + i) % 3;
      Report r{};
      if (!runChild(f.plain, r, loaders[which])) {
        state.SkipWithError((std::string(loaders[which]) + " failed").c_str());
        return;
      }
      cpu[which] += r.cpu;
      if (which == 0) took = r.seconds;
      peak[which] = std::max(peak[which], static_cast<double>(r.peakKiB - r.startKiB) * 1024 / static_cast<double>(f.bytes));
    }
    state.SetIterationTime(took);
    ++turn;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu[0] / n * 1000;
  state.counters["yamlcpp_cpu_ms"] = cpu[1] / n * 1000;
  state.counters["libyaml_cpu_ms"] = cpu[2] / n * 1000;
  state.counters["x_yamlcpp"] = cpu[1] / cpu[0];  // how many times faster than yaml-cpp
  state.counters["x_libyaml"] = cpu[2] / cpu[0];
  state.counters["peak_x_input"] = peak[0];
  state.counters["yamlcpp_peak_x_input"] = peak[1];
  state.counters["libyaml_peak_x_input"] = peak[2];
  state.counters["load"] = load / n;
}
BENCHMARK(BM_ColdLoadAgainstPeers)
    ->Arg(200 * 1000)
    ->Arg(1000 * 1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [size, f] : allFiles()) {
    for (const std::string* p : {&f.plain, &f.aliased, &f.plainParser, &f.aliasedParser}) unlink(p->c_str());
    rmdir(f.dir.c_str());
  }
  return 0;
}
