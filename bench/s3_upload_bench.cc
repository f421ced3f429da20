// 200 MiB to a moto_server: the upload manager against the AWS CLI's
// `aws s3 cp` in the same run. Each reports its wall time, the CPU time of
// the uploading process (this one, or the CLI child) and moto's CPU time as
// counters. Run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true on a loaded machine.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/s3_upload.h"
#include "cli_runner.h"
#include "moto_server.h"

extern char** environ;

namespace {

constexpr std::size_t uploadSize = 200u * 1024 * 1024;
constexpr const char* awsCli = "/root/.pyenv/shims/aws";
constexpr const char* bucket = "bench-bucket";

double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the process has used so far, from /proc.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One moto, one bucket and one file for every benchmark of the run.
struct Fixture {
  testsupport::TempDir dir;
  testsupport::MotoServer moto;
  std::string file;

  Fixture() {
    file = dir.path() + "/upload.bin";
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    std::ofstream out(file, std::ios::binary);
    for (std::size_t done = 0; done < uploadSize; done += block.size() * 8) {
      for (auto& w : block) w = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    out.close();
    setenv("AWS_ENDPOINT_URL", moto.url().c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", "AKIDBENCH", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "bench-secret", 1);
    setenv("AWS_DEFAULT_REGION", "us-east-1", 1);
    setenv("AWS_REGION", "us-east-1", 1);
    // The CLI reads no configuration of the machine's user.
    setenv("AWS_CONFIG_FILE", "/dev/null", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/dev/null", 1);
    aws::RestRequest mk;
    mk.method = "PUT";
    auto made = aws::RestXmlCall(aws::ServiceClient(session(), aws::S3Service()), bucket, mk);
    if (!made) throw std::runtime_error(made.error().message);
  }

  static aws::Session session() { return aws::NewStaticSession("AKIDBENCH", "bench-secret", "", "us-east-1"); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, double wall, double cpu, double motoCpu) {
  const double n = static_cast<double>(state.iterations());
  state.counters["moto_cpu_s"] = motoCpu / n;
  state.counters["wall_s"] = wall / n;
  state.counters["cpu_s"] = cpu / n;
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(uploadSize) / (1024 * 1024) * n,
                                               benchmark::Counter::kIsRate);
}

void BM_UploadManager(benchmark::State& state) {
  Fixture& f = fixture();
  aws::S3 s3(Fixture::session());
  aws::Uploader up(s3);
  if (state.range(0) > 0) up.PartSize = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  if (state.range(1) > 0) up.Concurrency = static_cast<int>(state.range(1));
  double wall = 0, cpu = 0;
  const double motoBefore = processCpuSeconds(f.moto.pid());
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    aws::UploadInput in;
    in.Bucket = bucket;
    in.Key = "manager/upload.bin";
    in.FilePath = f.file;
    in.ServerSideEncryption = aws::KmsServerSideEncryption;
    in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
    auto out = up.Upload(in);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    cpu += cpuSeconds(after) - cpuSeconds(before);
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
  }
  report(state, wall, cpu, processCpuSeconds(f.moto.pid()) - motoBefore);
}

void BM_AwsCliCp(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string url = f.moto.url();
  std::vector<std::string> args{awsCli,
                                "s3",
                                "cp",
                                f.file,
                                std::string("s3://") + bucket + "/cli/upload.bin",
                                "--endpoint-url",
                                url,
                                "--sse",
                                "aws:kms",
                                "--sse-kms-key-id",
                                "alias/aws/s3",
                                "--only-show-errors"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double wall = 0, cpu = 0;
  const double motoBefore = processCpuSeconds(f.moto.pid());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, awsCli, nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the aws CLI");
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpuSeconds(usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("aws s3 cp failed");
      return;
    }
  }
  report(state, wall, cpu, processCpuSeconds(f.moto.pid()) - motoBefore);
}

// The arguments: part size in MiB and parts in flight, 0 for the upload
// manager's defaults; 8 MiB parts are the CLI's.
BENCHMARK(BM_UploadManager)->Args({0, 0})->Args({8, 0})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AwsCliCp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
