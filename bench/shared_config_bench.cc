// An AWS credentials file of many profiles, parsed, and each profile looked
// up once, as listing and choosing profiles does.
#include <benchmark/benchmark.h>

#include <string>

#include "aws/shared_config.h"

namespace {

std::string credentials(int profiles) {
  std::string text;
  for (int i = 0; i < profiles; ++i)
    text += "[p" + std::to_string(i) + "]\naws_access_key_id = AKID" + std::to_string(i) +
            "\naws_secret_access_key = secret\n";
  return text;
}

void BM_ParseCredentials(benchmark::State& state) {
  const int profiles = static_cast<int>(state.range(0));
  const std::string text = credentials(profiles);
  for (auto _ : state) {
    auto file = aws::ParseIni(text);
    if (!file.ok()) state.SkipWithError(file.error().message.c_str());
    for (int i = 0; i < profiles; i += 97) benchmark::DoNotOptimize(file->Find("p" + std::to_string(i)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCredentials)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace
