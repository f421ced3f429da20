// Loading and writing a generated 10 MB SAM template through the template
// layer: tag expansion, decoding, and JSON and YAML output.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sam_template.h"
#include "utils/fs.h"
#include "yaml/yaml.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/yamlh.h"

namespace {

std::string resource(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%05d", i);
  return testsupport::SamResourcePair(id);
}

struct Fixture {
  std::string dir, input, json, yaml;
  size_t bytes = 0;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    char tmpl[] = "/tmp/corbelix-bench-XXXXXX";
    f.dir = mkdtemp(tmpl);
    f.input = f.dir + "/template.yaml";
    f.json = f.dir + "/out.json";
    f.yaml = f.dir + "/out.yaml";
    std::string t = testsupport::kSamTemplateHead;
    for (int i = 0; t.size() < 10 * 1024 * 1024; ++i) t += resource(i);
    std::ofstream(f.input) << t;
    f.bytes = t.size();
    return f;
  }();
  return f;
}

void BM_LoadTemplate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto doc = yaml::LoadTemplate(f.input);
    if (!doc.ok()) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_LoadTemplate)->Unit(benchmark::kMillisecond);

// The parser's events of the same file alone, read as LoadTemplate reads
// it: what LoadTemplate spends beyond this is building the document.
void BM_TemplateEvents(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto text = utils::FsWrapper->ReadFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    yamlcore::yaml_parser_t parser;
    yamlcore::yaml_parser_initialize(parser);
    yamlcore::yaml_parser_set_input_string(parser, *text);
    int64_t events = 0;
    yamlcore::yaml_event_t event;
    for (;;) {
      if (!yamlcore::yaml_parser_parse(parser, event)) {
        state.SkipWithError(parser.problem.c_str());
        return;
      }
      if (event.typ == yamlcore::yaml_STREAM_END_EVENT) break;
      events++;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_TemplateEvents)->Unit(benchmark::kMillisecond);

// The fast event source's events of the same file alone: what the load
// reads its events from when the template is in the subset it takes.
void BM_TemplateFastEvents(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto text = utils::FsWrapper->ReadFile(f.input);
    if (!text.ok()) state.SkipWithError(text.error().message.c_str());
    int64_t events = 0;
    try {
      yamlcore::fastEvents source(*text);
      source.init();
      for (;;) {
        yamlcore::yaml_event_type_t t = source.peek();
        source.expect(t);
        if (t == yamlcore::yaml_STREAM_END_EVENT) break;
        events++;
      }
    } catch (const yamlcore::notSimple&) {
      state.SkipWithError("the fast event source declined the template");
      return;
    }
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_TemplateFastEvents)->Unit(benchmark::kMillisecond);

void BM_WriteTemplateYAML(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  for (auto _ : state) yaml::WriteTemplate(*doc, f.yaml);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateYAML)->Unit(benchmark::kMillisecond);

void BM_WriteTemplateJSON(benchmark::State& state) {
  const Fixture& f = fixture();
  auto doc = yaml::LoadTemplate(f.input);
  for (auto _ : state) yaml::WriteTemplate(*doc, f.json);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_WriteTemplateJSON)->Unit(benchmark::kMillisecond);

}  // namespace
