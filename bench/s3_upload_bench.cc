// 200 MiB to a moto_server: the upload manager against the AWS CLI's
// `aws s3 cp`, interleaved in one run. It reports the ratios of the CPU
// time of the uploading process (this one, or the CLI child) and of the
// wall time, each side's figures, moto's CPU time for each, and the load
// average over the run. Run with --benchmark_repetitions=N for the spread.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "aws/rest_protocol.h"
#include "aws/s3.h"
#include "aws/s3_upload.h"
#include "cli_runner.h"
#include "moto_server.h"
#include "proc_stat.h"

extern char** environ;

namespace {

constexpr std::size_t uploadSize = 200u * 1024 * 1024;
constexpr const char* awsCli = "/root/.pyenv/shims/aws";
constexpr const char* bucket = "bench-bucket";

double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

struct Spent {
  double wall = 0, cpu = 0, moto = 0;
};

// One upload by the manager; its CPU is this process's over the upload.
std::optional<std::string> uploadByManager(Fixture& f, std::size_t partMiB, Spent& spent) {
  aws::S3 s3(Fixture::session());
  aws::Uploader up(s3);
  if (partMiB > 0) up.PartSize = partMiB * 1024 * 1024;
  aws::UploadInput in;
  in.Bucket = bucket;
  in.Key = "manager/upload.bin";
  in.FilePath = f.file;
  in.ServerSideEncryption = aws::KmsServerSideEncryption;
  in.SSEKMSKeyId = aws::DefaultS3KmsKeyId;
  const double motoBefore = bench::ProcessCpuSeconds(f.moto.pid());
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  auto out = up.Upload(in);
  spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  spent.cpu += cpuSeconds(after) - cpuSeconds(before);
  spent.moto += bench::ProcessCpuSeconds(f.moto.pid()) - motoBefore;
  if (!out) return out.error().message;
  return std::nullopt;
}

// The same file by `aws s3 cp`; its CPU is the child's.
std::optional<std::string> uploadByCli(Fixture& f, Spent& spent) {
  std::vector<std::string> args{awsCli,
                                "s3",
                                "cp",
                                f.file,
                                std::string("s3://") + bucket + "/cli/upload.bin",
                                "--endpoint-url",
                                f.moto.url(),
                                "--sse",
                                "aws:kms",
                                "--sse-kms-key-id",
                                "alias/aws/s3",
                                "--only-show-errors"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double motoBefore = bench::ProcessCpuSeconds(f.moto.pid());
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, awsCli, nullptr, nullptr, argv.data(), environ) != 0) return "cannot start the aws CLI";
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  spent.cpu += cpuSeconds(usage);
  spent.moto += bench::ProcessCpuSeconds(f.moto.pid()) - motoBefore;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "aws s3 cp failed";
  return std::nullopt;
}

// Each iteration uploads the file with both, the order alternating, so
// that the machine's load falls on both alike; the ratios are the
// manager's figures over the CLI's. The argument is the manager's part
// size in MiB, 0 for its default; 8 MiB parts are the CLI's.
void BM_UploadAgainstCli(benchmark::State& state) {
  Fixture& f = fixture();
  Spent manager, cli;
  double load = 0;
  bool managerFirst = true;
  for (auto _ : state) {
    load += bench::LoadAverage();
    for (int turn = 0; turn < 2; ++turn) {
      auto failed = (turn == 0) == managerFirst ? uploadByManager(f, static_cast<std::size_t>(state.range(0)), manager)
                                                : uploadByCli(f, cli);
      if (failed) {
        state.SkipWithError(failed->c_str());
        return;
      }
    }
    managerFirst = !managerFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = manager.cpu / cli.cpu;
  state.counters["wall_ratio"] = manager.wall / cli.wall;
  state.counters["cpu_s"] = manager.cpu / n;
  state.counters["cli_cpu_s"] = cli.cpu / n;
  state.counters["wall_s"] = manager.wall / n;
  state.counters["cli_wall_s"] = cli.wall / n;
  state.counters["moto_cpu_s"] = manager.moto / n;
  state.counters["cli_moto_cpu_s"] = cli.moto / n;
  state.counters["load"] = load / n;
}

BENCHMARK(BM_UploadAgainstCli)->Arg(0)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(4);

}  // namespace
